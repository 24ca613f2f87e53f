"""The analysis doubles of ostrel.testing against the same doubles written in
plain Python.

A test suite that scripts analysis results makes one factory call per
decorated test and a handful of calls of each replacement. Each round here
makes the factory call of five doubles (settlement files keyed by
extension, RFEM load cases, SCIA's iterators, generic file names,
spreadsheet cells) with scripted and default answers, takes the
replacements through one decorated run, and calls every replacement until
its scripted answers run out (the exhaustion error included). Both sides
take the same road (factory, decorator with functools.wraps, one wrapper
call handing the replacements to a patcher) and run the same rounds in the
same process; the ratio is native time over
plain-Python time (below 1.0: the native module is faster). The two sides
must give the same answers and errors.

The plain-Python functions below follow the documented behaviour step for
step (with the module's mended defaults); the property tests use them as an
independent model of the doubles.

    python benchmarks/analysis_mocks.py [--rounds N] [--repeat N]
"""
import argparse
import collections
import functools
from io import BytesIO, StringIO
from typing import Iterator, Union, cast
from unittest import mock

from ostrel.core import File


def _exhausted(cls, method, owner, count):
    return ValueError(f"Testing method invokes {cls}().{method}(...) more often than the amount of items passed as "
                      f"'{method}' argument in {owner} ({count} items).")


def _wrong_type(method, answer, expected, as_file):
    return TypeError(f"Mocked '{method}' returns object of type {type(answer)}, whereas code expects type "
                     f"'{expected}' ({method}(as_file={as_file}))")


def _checked(method, answer, as_file, stream="BytesIO"):
    if as_file and not isinstance(answer, File):
        raise _wrong_type(method, answer, "File", True)
    if not as_file and isinstance(answer, File):
        raise _wrong_type(method, answer, stream, False)
    return answer


def _ask(holder, args, cls, method, source):
    try:
        return holder(*args)
    except StopIteration:
        raise _exhausted(cls, method, cls, len(source())) from None


def _holder(source, single):
    return mock.Mock(return_value=source) if isinstance(source, single) else mock.Mock(side_effect=source)


# ---- the plain-Python doubles: each gives the replacements its decorator hands the patcher ----

def extension_mock(cls, extensions, streams=True, sld=False):
    """mock_MarduneAnalysis (sld=True) and its extension-keyed kin."""

    def factory(get_output_file=None, get_sld_file=None):
        if streams:
            default = mock.Mock(side_effect=lambda as_file: File.from_data("") if as_file else BytesIO())
        else:
            default = mock.Mock(return_value=File.from_data(""))
        mock_output = dict.fromkeys(extensions, default)
        single = (File, BytesIO) if streams else File
        if get_output_file:
            mock_output.update({extension: default if source is None else _holder(source, single)
                                for extension, source in get_output_file.items()})

        def mocked_get_output_file(extension=extensions[0], *, as_file=False, **kwargs):
            holder = mock_output[extension]
            if not streams:
                return _ask(holder, (), cls, "get_output_file", lambda: get_output_file[extension])
            answer = _ask(holder, (as_file,), cls, "get_output_file", lambda: get_output_file[extension])
            return _checked("get_output_file", answer, as_file)

        if not sld:
            return (mocked_get_output_file,)
        if get_sld_file is None:
            mock_sld = mock.Mock(side_effect=lambda as_file: File.from_data("") if as_file else StringIO())
        else:
            mock_sld = _holder(get_sld_file, (File, StringIO))

        def mocked_get_sld_file(*, as_file=False):
            answer = _ask(mock_sld, (as_file,), cls, "get_sld_file", lambda: get_sld_file)
            return _checked("get_sld_file", answer, as_file, "StringIO")

        return mocked_get_output_file, mocked_get_sld_file

    return factory


mock_MarduneAnalysis = extension_mock("MarduneAnalysis", [".sld", ".slo", ".error.log", ".err"], sld=True)
mock_DStabilityAnalysis = extension_mock("DStabilityAnalysis", [".stix"], streams=False)


def mock_RFEMAnalysis(get_model=None, get_result=None):
    def default_answer(as_file):
        return File.from_data("") if as_file else BytesIO()

    mock_model = mock.Mock(side_effect=default_answer) if get_model is None else _holder(get_model, (File, BytesIO))
    mock_result = collections.defaultdict(lambda: mock.Mock(side_effect=default_answer))
    if get_result:
        mock_result.update({case: mock_result.default_factory() if source is None else _holder(source, (File, BytesIO))
                            for case, source in get_result.items()})

    def mocked_get_model(*args, as_file=False, **kwargs):
        answer = _ask(mock_model, (as_file,), "RFEMAnalysis", "get_model", lambda: get_model)
        return _checked("get_model", answer, as_file)

    def mocked_get_result(load_case, *, as_file=False, **kwargs):
        answer = _ask(mock_result[load_case], (as_file,), "RFEMAnalysis", "get_result", lambda: get_result[load_case])
        return _checked("get_result", answer, as_file)

    return mocked_get_model, mocked_get_result


def mock_SciaAnalysis(get_engineering_report=None, get_updated_esa_model=None, get_xml_output_file=None):
    type_ = Union[BytesIO, File]
    loc = locals()
    iterables = {}
    for name in ("get_engineering_report", "get_updated_esa_model", "get_xml_output_file"):
        source = loc[name]
        if isinstance(source, BytesIO):
            iterables[name] = source
        else:
            try:
                iterables[name] = iter(source)
            except TypeError:
                iterables[name] = source

    def handle_generic_entry(entry, as_file):
        value = iterables[entry]
        if value is None:
            answer = File.from_data("") if as_file else BytesIO()
        elif isinstance(value, BytesIO):
            answer = value
        elif not isinstance(value, collections.abc.Iterator):
            answer = value
        else:
            try:
                answer = next(cast(Iterator[type_], value))
            except StopIteration:
                raise _exhausted("SciaAnalysis", entry, "mock_SciaAnalysis", len(loc[entry] or [])) from None
        if as_file is True and not isinstance(answer, File):
            raise _wrong_type(entry, answer, "File", True)
        if as_file is False and not isinstance(answer, BytesIO):
            raise _wrong_type(entry, answer, "BytesIO", False)
        return answer

    return tuple(lambda as_file=False, entry=entry: handle_generic_entry(entry, as_file)
                 for entry in ("get_engineering_report", "get_updated_esa_model", "get_xml_output_file"))


def file_name_mock(streams):
    """_mock_GenericTypeAnalysis (streams) and _mock_PythonTypeAnalysis."""

    def factory(get_output_file=None):
        if streams:
            default = lambda: mock.Mock(side_effect=lambda as_file: File.from_data("") if as_file else BytesIO())  # noqa: E731
        else:
            default = lambda: mock.Mock(side_effect=lambda: File.from_data(""))  # noqa: E731
        mock_output = collections.defaultdict(default)
        single = (File, BytesIO) if streams else File
        if get_output_file:
            mock_output.update({name: default() if source is None else _holder(source, single)
                                for name, source in get_output_file.items()})

        def mocked_get_output_file(filename, *, as_file=False, **kwargs):
            source = lambda: get_output_file[filename]  # noqa: E731
            if not streams:
                return _ask(mock_output[filename], (), "GenericAnalysis", "get_output_file", source)
            answer = _ask(mock_output[filename], (as_file,), "GenericAnalysis", "get_output_file", source)
            return _checked("get_output_file", answer, as_file)

        return (mocked_get_output_file,)

    return factory


mock_GenericAnalysis = file_name_mock(streams=True)
mock_PythonAnalysis = file_name_mock(streams=False)


def mock_Excel(get_named_cell_result=None, get_direct_cell_result=None, get_filled_template=None):
    values = (str, int, float, bool)
    tables = []
    for scripted in (get_named_cell_result, get_direct_cell_result):
        table = collections.defaultdict(lambda: mock.Mock(return_value=None))
        if scripted:
            table.update({key: table.default_factory() if source is None else _holder(source, values)
                          for key, source in scripted.items()})
        tables.append(table)
    if get_filled_template is None:
        mock_template = mock.Mock(return_value=File.from_data(""))
    else:
        mock_template = _holder(get_filled_template, File)

    def mocked_named_cell_result(name):
        return _ask(tables[0][name], (), "Excel", "get_named_cell_result", lambda: get_named_cell_result[name])

    def mocked_direct_cell_result(sheet_name, column, row):
        address = (sheet_name, column, row)
        return _ask(tables[1][address], (), "Excel", "get_direct_cell_result",
                    lambda: get_direct_cell_result[address])

    def mocked_get_filled_template():
        return _ask(mock_template, (), "Excel", "get_filled_template", lambda: get_filled_template)

    return mocked_named_cell_result, mocked_direct_cell_result, mocked_get_filled_template


# ---- the rounds ----------------------------------------------------------------------------------

def _native(factory_name):
    """The native factory, giving the replacements of one decorated run."""
    import ostrel.testing as testing

    patcher = "_" + factory_name

    def factory(*args, **kwargs):
        handed = []
        original = getattr(testing, patcher)
        setattr(testing, patcher, lambda func, a, k, *given: handed.append(given))
        try:
            getattr(testing, factory_name)(*args, **kwargs)(lambda: None)()
        finally:
            setattr(testing, patcher, original)
        return handed[0]

    return factory


def _plain(factory_name):
    """The plain-Python double through the same decorator shape: the
    factory's decorator wraps a test with functools.wraps, and the wrapper
    hands the replacements to a patcher."""
    model = globals()[factory_name]

    def factory(*args, **kwargs):
        replacements = model(*args, **kwargs)

        def decorator(func):
            @functools.wraps(func)
            def wrapper(*wrapper_args, **wrapper_kwargs):
                return patcher(func, wrapper_args, wrapper_kwargs, *replacements)

            return wrapper

        handed = []
        patcher = lambda func, a, k, *given: handed.append(given)  # noqa: E731
        decorator(lambda: None)()
        return handed[0]

    return factory


def _drain(function, *args, **kwargs):
    answers = []
    while True:
        try:
            answers.append(function(*args, **kwargs))
        except ValueError as error:
            answers.append(str(error))
            return answers


def one_round(doubles):
    files = [File.from_data(str(i)) for i in range(3)]
    output, sld = doubles["mock_MarduneAnalysis"]({".sld": files, ".slo": BytesIO(b"slo")}, [StringIO("s")])
    seen = [_drain(output, as_file=True), output(".slo").getvalue(), output(".err").getvalue(), _drain(sld)]
    model, result = doubles["mock_RFEMAnalysis"](None, {3: [BytesIO(b"3")] * 3, 5: File.from_data("5")})
    seen += [model().getvalue(), _drain(result, 3), result(5, as_file=True).getvalue(), result(9).getvalue()]
    report, esa, xml = doubles["mock_SciaAnalysis"](files, BytesIO(b"esa"), None)
    seen += [_drain(report, True), esa().getvalue(), xml(True).getvalue()]
    (generic,) = doubles["mock_GenericAnalysis"]({"a.txt": [BytesIO(b"a")] * 3, "b.txt": None})
    seen += [_drain(generic, "a.txt"), generic("b.txt", as_file=True).getvalue(), generic("c.txt").getvalue()]
    named, direct, template = doubles["mock_Excel"]({"n": [1, 2, 3], "t": "text"}, {("S", "A", 1): 1.5}, files)
    seen += [_drain(named, "n"), named("t"), named("none"), direct("S", "A", 1), direct("S", "A", 2),
             [f.getvalue() if isinstance(f, File) else f for f in _drain(template)]]
    return [[getattr(item, "getvalue", lambda: item)() for item in entry] if isinstance(entry, list) else entry
            for entry in seen]


def run(doubles, rounds):
    last = None
    for _ in range(rounds):
        last = one_round(doubles)
    return last


def main():
    from _timing import best_time

    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    names = ["mock_MarduneAnalysis", "mock_RFEMAnalysis", "mock_SciaAnalysis", "mock_GenericAnalysis", "mock_Excel"]
    native = {name: _native(name) for name in names}
    plain = {name: _plain(name) for name in names}
    native_time, _, native_result = best_time(lambda n: run(native, n), options.rounds, options.repeat)
    plain_time, _, plain_result = best_time(lambda n: run(plain, n), options.rounds, options.repeat)
    assert native_result == plain_result, "the two sides answer differently"
    print(f"{options.rounds} rounds: native {native_time * 1e3:.1f} ms, plain Python {plain_time * 1e3:.1f} ms, "
          f"ratio {native_time / plain_time:.2f}")


if __name__ == "__main__":
    main()
