"""RobotAnalysis: the job content it hands the worker and the reading of the
worker's reply."""
import base64
import binascii

import pytest

import ostrel.external.external_program as external_program
from ostrel.core import File
from ostrel.external.external_program import _JobContent

STR_FILE = b"ROBOT97\nNODES\n 1 0 0\n"
MODEL = b"\x00\x01 rtd model"


@pytest.fixture
def input_file():
    return File.from_data(STR_FILE)


class TestConstruction:
    def test_attributes_are_stored_before_the_base_constructor_runs(self, robot, monkeypatch, input_file):
        seen = []

        def recording(self, *args, **kwargs):
            seen.append((dict(vars(self)), args, kwargs))
            self._result_content = None

        monkeypatch.setattr(external_program.ExternalProgram, "__init__", recording)
        requested = {"bar_forces": ["FX"]}
        robot.RobotAnalysis(input_file, return_model=0, requested_results=requested)
        [(attributes, args, kwargs)] = seen
        assert list(attributes.items()) == [("_input_file", input_file), ("_return_model", 0),
                                            ("_return_results", True), ("_requested_results", requested)]
        assert (args, kwargs) == (("robot",), {"version": 1})

    def test_base_state(self, robot, input_file):
        analysis = robot.RobotAnalysis(input_file)
        assert analysis._result_content is None
        assert (analysis._program, analysis._version) == ("robot", 1)

    def test_options_are_keyword_only(self, robot, input_file):
        with pytest.raises(TypeError):
            robot.RobotAnalysis(input_file, False)

    def test_two_false_flags_are_accepted_here(self, robot, input_file):
        robot.RobotAnalysis(input_file, return_model=False, return_results=False)


class TestJobContent:
    @pytest.mark.parametrize("flags, command", [
        ({}, "run_return_model"), ({"return_model": False}, "run"), ({"return_results": False}, "create_model"),
        ({"return_model": 0, "return_results": "yes"}, "run"), ({"return_model": [1], "return_results": ()},
                                                                 "create_model"),
    ])
    def test_command_follows_the_flags_truth(self, robot, input_file, flags, command):
        job = robot.RobotAnalysis(input_file, **flags)._generate_job_content()
        assert isinstance(job, _JobContent)
        assert job._serialize() == {"str_file": base64.b64encode(STR_FILE).decode(), "command": command,
                                    "requested_results": None}
        assert list(job._serialize()) == ["str_file", "command", "requested_results"]

    def test_no_result_and_no_model(self, robot, input_file):
        analysis = robot.RobotAnalysis(input_file, return_model=False, return_results=False)
        with pytest.raises(ValueError) as info:
            analysis._generate_job_content()
        assert str(info.value) == "At least one of 'return_results' or 'return_model' should be True."

    def test_requested_results_go_unchecked_as_the_same_object(self, robot, input_file):
        requested = {"node_displacements": ["UX"], "anything": 5}
        job = robot.RobotAnalysis(input_file, requested_results=requested)._generate_job_content()
        assert job.requested_results is requested

    def test_input_file_is_read_anew(self, robot):
        source = File.from_data(b"first")
        analysis = robot.RobotAnalysis(source)
        analysis._generate_job_content()
        source._data = b"second"
        assert analysis._generate_job_content().str_file == base64.b64encode(b"second").decode()

    def test_input_without_getvalue_binary(self, robot):
        import io

        with pytest.raises(AttributeError):
            robot.RobotAnalysis(io.BytesIO(STR_FILE))._generate_job_content()

    @pytest.mark.parametrize("name, expected", [("base64", ["b64encode"]), ("_JobContent", ["()"])])
    def test_module_names_are_looked_up_at_each_call(self, robot, name_spy, input_file, name, expected):
        used = name_spy(robot, name)
        robot.RobotAnalysis(input_file)._generate_job_content()
        assert used == expected


class TestExecution:
    def test_execute_sends_the_job_and_keeps_the_reply(self, robot, worker, input_file):
        results = {"bar_forces": {"1": {"1": {"0.000000": {"FX": 1.5}}}}}
        worker.reply = {"results": results, "model_file": base64.b64encode(MODEL).decode()}
        analysis = robot.RobotAnalysis(input_file, requested_results={"bar_forces": ["FX"]})
        analysis.execute(timeout=10)
        [(program, version, job, timeout)] = worker.jobs
        assert (program, version, timeout) == ("robot", 1, 10)
        assert job.command == "run_return_model" and job.requested_results == {"bar_forces": ["FX"]}
        assert analysis.get_results() is results
        assert analysis.get_results() is analysis.get_results()
        model = analysis.get_model_file()
        assert isinstance(model, File) and model.getvalue_binary() == MODEL
        assert analysis.get_model_file() is not model

    def test_refused_job_sends_nothing(self, robot, worker, input_file):
        analysis = robot.RobotAnalysis(input_file, return_model=False, return_results=False)
        with pytest.raises(ValueError):
            analysis.execute(timeout=1)
        assert worker.jobs == []

    def test_failed_job_is_the_bases_error(self, robot, worker, input_file):
        from ostrel.errors import ExecutionError

        worker.reply = ExecutionError("worker failed")
        analysis = robot.RobotAnalysis(input_file)
        with pytest.raises(ExecutionError, match="worker failed"):
            analysis.execute(timeout=1)
        assert analysis.get_results() is None


class TestReadingTheReply:
    def test_before_a_job(self, robot, input_file):
        analysis = robot.RobotAnalysis(input_file)
        assert analysis.get_results() is None
        assert analysis.get_model_file() is None

    @pytest.mark.parametrize("flag, reader, message", [
        ("return_model", "get_model_file", "Model not available when 'return_model' is False."),
        ("return_results", "get_results", "Results not available when 'return_results' is False."),
    ])
    def test_flag_is_tested_first(self, robot, input_file, flag, reader, message):
        analysis = robot.RobotAnalysis(input_file, **{flag: False})
        for reply in (None, {"results": {}, "model_file": ""}):
            analysis._result_content = reply
            with pytest.raises(ValueError) as info:
                getattr(analysis, reader)()
            assert str(info.value) == message

    @pytest.mark.parametrize("reader", ["get_model_file", "get_results"])
    def test_reply_without_its_key(self, robot, input_file, reader):
        analysis = robot.RobotAnalysis(input_file)
        analysis._result_content = {}
        with pytest.raises(KeyError):
            getattr(analysis, reader)()

    def test_model_text_is_decoded_leniently(self, robot, input_file):
        analysis = robot.RobotAnalysis(input_file)
        analysis._result_content = {"model_file": "QU*JD\n"}
        assert analysis.get_model_file().getvalue_binary() == b"ABC"

    @pytest.mark.parametrize("text", ["QUJ", "QQ=x"])
    def test_model_text_that_is_not_base64(self, robot, input_file, text):
        analysis = robot.RobotAnalysis(input_file)
        analysis._result_content = {"model_file": text}
        with pytest.raises(binascii.Error):
            analysis.get_model_file()

    @pytest.mark.parametrize("name, expected", [("base64", ["b64decode"]), ("File", ["from_data"])])
    def test_module_names_are_looked_up_at_each_call(self, robot, name_spy, input_file, name, expected):
        used = name_spy(robot, name)
        analysis = robot.RobotAnalysis(input_file)
        analysis._result_content = {"model_file": "QUJD"}
        analysis.get_model_file()
        assert used == expected
