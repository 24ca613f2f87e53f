"""Property tests of RobotAnalysis' reading of the worker's reply: for any
reply, the results and the model file are what the plain-Python reading
gives (the same object, the same bytes, or the same exception)."""
import base64
import string

from hypothesis import given
from hypothesis import strategies as st

from ostrel.core import File
from ostrel.external.robot import RobotAnalysis


def outcome(function, *args, **kwargs):
    try:
        return ("ok", function(*args, **kwargs))
    except Exception as error:
        return ("raised", type(error), str(error))


scalars = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(allow_nan=False), st.text(max_size=8))
anything = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.dictionaries(st.text(max_size=5), inner, max_size=3)), max_leaves=6)
model_texts = st.one_of(st.binary(max_size=30).map(lambda content: base64.b64encode(content).decode()),
                        st.text(alphabet=string.ascii_letters + string.digits + "+/=\n*-_", max_size=12),
                        st.text(max_size=6), st.binary(max_size=8), anything)
replies = st.one_of(st.fixed_dictionaries({"results": anything, "model_file": model_texts}),
                    st.fixed_dictionaries({}, optional={"results": anything, "model_file": model_texts}),
                    anything)


def reference_model(reply):
    if reply is None:
        return None
    return base64.b64decode(reply["model_file"])


def reference_results(reply):
    if reply is None:
        return None
    return reply["results"]


@given(reply=replies)
def test_reply_is_read_as_python_does(reply):
    analysis = RobotAnalysis(File.from_data(b"ROBOT97"))
    analysis._result_content = reply
    native, reference = outcome(analysis.get_model_file), outcome(reference_model, reply)
    if native[0] == "ok" and native[1] is not None:
        assert reference[0] == "ok" and native[1].getvalue_binary() == reference[1]
    else:
        assert native == reference
    native, reference = outcome(analysis.get_results), outcome(reference_results, reply)
    if native[0] == "ok":
        assert reference[0] == "ok" and native[1] is reference[1]
    else:
        assert native == reference


@given(content=st.binary(max_size=60))
def test_input_file_travels_as_its_base64_text(content):
    job = RobotAnalysis(File.from_data(content))._generate_job_content()
    assert base64.b64decode(job.str_file, validate=True) == content
