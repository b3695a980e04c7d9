"""The module object, the class Brisval and PanicException as Python sees them."""

import copy
import gc
import importlib
import inspect
import pickle
import re
import sys
import types
import weakref

import pytest

import brisval
from brisval import Brisval
from support import (
    OVERFLOW_PENALTIES,
    class_refcount,
    ctor_args,
    run_python,
    trigger_panic,
)

SOLVE_DOC = (
    "Solve transportation problem for given home team.\n"
    "Modifies X in-place and returns total_cost."
)
CREATE_DOC = "Create cost matrix (exposed for construction phase method 2)."

# CPython type flags
TPFLAGS_IMMUTABLETYPE = 1 << 8
TPFLAGS_HEAPTYPE = 1 << 9
TPFLAGS_BASETYPE = 1 << 10
TPFLAGS_HAVE_GC = 1 << 14


# --- module ------------------------------------------------------------------


def test_reimport_returns_the_same_module():
    original = sys.modules["brisval"]
    try:
        assert importlib.import_module("brisval") is original
        del sys.modules["brisval"]
        again = importlib.import_module("brisval")
        assert again is original
        assert again.Brisval is Brisval
        assert again.__all__ == ["Brisval"]
    finally:
        sys.modules["brisval"] = original


def test_module_attributes():
    assert brisval.__doc__ == ""
    assert brisval.__name__ == "brisval"
    assert brisval.__all__ == ["Brisval"]
    assert type(brisval.__all__) is list
    assert brisval.Brisval is Brisval
    public = {name for name in vars(brisval) if not name.startswith("__")}
    assert public == {"Brisval"}
    assert not any(
        isinstance(value, (types.BuiltinFunctionType, types.FunctionType))
        for value in vars(brisval).values()
    )


def test_star_import_exports_only_the_class():
    namespace = {}
    exec("from brisval import *", namespace)
    assert {k for k in namespace if k != "__builtins__"} == {"Brisval"}


# --- class introspection -----------------------------------------------------


def test_class_names_and_repr():
    assert Brisval.__module__ == "brisval"
    assert Brisval.__name__ == "Brisval"
    assert Brisval.__qualname__ == "Brisval"
    assert repr(Brisval) == "<class 'brisval.Brisval'>"
    assert Brisval.__bases__ == (object,)
    assert Brisval.__mro__ == (Brisval, object)


def test_class_docstring_and_signature():
    assert Brisval.__doc__ == ""
    assert Brisval.__text_signature__ == "(sets_home, sets_forbidden, m, p, r_max, penalties)"
    sig = inspect.signature(Brisval)
    assert str(sig) == "(sets_home, sets_forbidden, m, p, r_max, penalties)"
    assert all(
        param.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        and param.default is inspect.Parameter.empty
        for param in sig.parameters.values()
    )


@pytest.mark.parametrize(
    "name, text_signature, signature, doc",
    [
        ("solve", "($self, x_py, team_idx)", "(self, /, x_py, team_idx)", SOLVE_DOC),
        (
            "create_cost_matrix",
            "($self, x_py, team_idx, set_home, opponents)",
            "(self, /, x_py, team_idx, set_home, opponents)",
            CREATE_DOC,
        ),
    ],
)
def test_method_docstrings_and_signatures(model, name, text_signature, signature, doc):
    method = getattr(Brisval, name)
    assert method.__name__ == name
    assert method.__qualname__ == f"Brisval.{name}"
    assert method.__text_signature__ == text_signature
    assert method.__doc__ == doc
    assert str(inspect.signature(method)) == signature
    bound = getattr(model, name)
    assert str(inspect.signature(bound)) == "(" + signature[len("(self, /, "):]


def test_class_namespace_holds_only_the_two_methods_and_new():
    public = [name for name in Brisval.__dict__ if not name.startswith("__")]
    assert public == ["solve", "create_cost_matrix"]
    assert "__new__" in Brisval.__dict__
    for inherited in ("__init__", "__repr__", "__hash__", "__eq__", "__reduce__",
                      "__reduce_ex__", "__getstate__", "__setattr__"):
        assert inherited not in Brisval.__dict__, inherited
    assert "__dict__" not in Brisval.__dict__
    assert "__weakref__" not in Brisval.__dict__


def test_type_flags(model):
    flags = Brisval.__flags__
    assert flags & TPFLAGS_HEAPTYPE
    assert not flags & TPFLAGS_BASETYPE
    assert not flags & TPFLAGS_HAVE_GC
    assert not flags & TPFLAGS_IMMUTABLETYPE
    assert not gc.is_tracked(model)


def test_class_is_not_immutable():
    Brisval.scratch_attribute = 1
    try:
        assert Brisval.scratch_attribute == 1
    finally:
        del Brisval.scratch_attribute
    assert not hasattr(Brisval, "scratch_attribute")


def test_cannot_subclass():
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (Brisval,), {})
    with pytest.raises(TypeError, match="not an acceptable base type"):
        class Sub(Brisval):  # noqa: F841
            pass


# --- instances ---------------------------------------------------------------


def test_instance_basics(model):
    assert type(model) is Brisval
    assert re.fullmatch(r"<brisval\.Brisval object at 0x[0-9a-fA-F]+>", repr(model))
    assert not hasattr(model, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(model)
    with pytest.raises(AttributeError):
        model.new_attribute = 1
    with pytest.raises(AttributeError):
        model.solve = None
    assert not hasattr(model, "new_attribute")


@pytest.mark.parametrize(
    "operation",
    [pytest.param(lambda obj, proto=proto: pickle.dumps(obj, proto), id=f"pickle-{proto}")
     for proto in range(pickle.HIGHEST_PROTOCOL + 1)]
    + [pytest.param(copy.copy, id="copy"), pytest.param(copy.deepcopy, id="deepcopy")],
)
def test_instances_cannot_be_pickled_or_copied(model, operation):
    with pytest.raises(TypeError):
        operation(model)


def test_instances_hold_one_class_reference_each():
    before = class_refcount()
    instances = [Brisval(*ctor_args(penalties={3: 1})) for _ in range(100)]
    assert class_refcount() == before + 100
    del instances
    assert class_refcount() == before


def test_class_refcount_stable_over_constructions_and_failures():
    failing = [
        ctor_args(sets_home=[]),                      # argument step
        ctor_args(m=2**63),                           # argument step, overflow
        ctor_args(sets_home={-1: []}),                # building step
        ctor_args(sets_forbidden={0: "12"}),          # building step
        ctor_args(penalties=dict(OVERFLOW_PENALTIES)),  # internal stop
    ]
    for _ in range(3):  # warm up caches that a first call may fill
        Brisval(*ctor_args())
        for args in failing:
            try:
                Brisval(*args)
            except BaseException:  # noqa: BLE001
                pass
    before = class_refcount()
    for _ in range(500):
        Brisval(*ctor_args(sets_home={0: [1.0]}, penalties={1: 2}))
        for args in failing:
            try:
                Brisval(*args)
            except BaseException:  # noqa: BLE001
                pass
    assert class_refcount() == before


def test_deallocation_reports_nothing(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    for _ in range(50):
        inst = Brisval({0: [1.0, 2.0]}, {1: [3]}, 1, 2, 3, {4: 5})
        del inst
    gc.collect()
    assert reported == []


def test_an_instance_freed_while_an_exception_propagates_leaves_it_as_it_is(monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)

    def fail_beside_a_new_instance():
        # The instance waits on the value stack; the KeyError frees it on its way out.
        return [Brisval({0: [1.0]}, {}, 0, 1, 2, {}), {}["in flight"]]

    with pytest.raises(KeyError) as caught:
        fail_beside_a_new_instance()
    assert caught.value.args == ("in flight",) and caught.value.__context__ is None
    assert reported == []


# --- PanicException ----------------------------------------------------------


def test_panic_exception_class(panic_type):
    exc = trigger_panic()
    assert type(exc) is panic_type
    assert panic_type.__name__ == "PanicException"
    assert panic_type.__module__ == "brisval"
    assert panic_type.__bases__ == (BaseException,)
    assert not issubclass(panic_type, Exception)
    assert panic_type.__doc__.startswith("\n")
    assert len(exc.args) == 1 and isinstance(exc.args[0], str)
    assert str(exc) == exc.args[0]
    assert "capacity overflow" in str(exc)


def test_a_stop_names_its_source_file_relative_to_the_source_root(capfd):
    trigger_panic()
    line = capfd.readouterr().err.strip().splitlines()[-1]
    assert re.fullmatch(r"brisval: thread \d+ stopped at src/boundary/construction\.cpp:\d+: "
                        r"capacity overflow: .*", line), line


def test_panic_exception_is_not_a_module_attribute(panic_type):
    assert not hasattr(brisval, "PanicException")
    assert panic_type not in vars(brisval).values()


def test_panic_exception_class_is_created_once():
    assert type(trigger_panic()) is type(trigger_panic())


def test_panic_is_not_caught_by_except_exception():
    caught_by = None
    try:
        try:
            Brisval(*ctor_args(penalties=dict(OVERFLOW_PENALTIES)))
        except Exception:  # noqa: BLE001
            caught_by = "Exception"
    except BaseException:  # noqa: BLE001
        caught_by = "BaseException"
    assert caught_by == "BaseException"


# --- fresh interpreters ------------------------------------------------------

NUMPY_BLOCKER = """
    import importlib.abc, sys

    class BlockNumpy(importlib.abc.MetaPathFinder):
        active = True

        def find_spec(self, name, path=None, target=None):
            if self.active and (name == "numpy" or name.startswith("numpy.")):
                raise ImportError(f"{name} is blocked")
            return None

    blocker = BlockNumpy()
    sys.meta_path.insert(0, blocker)
"""


def test_import_and_calls_without_numpy():
    result = run_python(
        NUMPY_BLOCKER
        + """
    import json
    import brisval
    out = {"numpy_loaded": any(n == "numpy" or n.startswith("numpy.") for n in sys.modules)}
    inst = brisval.Brisval({0: [1.0]}, {}, 0, 1, 2, {})
    calls = {
        "solve": lambda: inst.solve([[1.0]], 0),
        "create_cost_matrix": lambda: inst.create_cost_matrix([[1.0]], 0, [], []),
    }
    for name, call in calls.items():
        for attempt in range(2):
            try:
                call()
            except Exception as exc:
                out[f"{name}-{attempt}"] = ["Exception", type(exc).__name__, str(exc)]
            except BaseException as exc:
                out[f"{name}-{attempt}"] = [type(exc).__module__, type(exc).__name__, str(exc)]
            else:
                out[f"{name}-{attempt}"] = ["returned"]
    # Once NumPy can be imported, the next call loads its API and goes on
    # to convert x_py normally.
    blocker.active = False
    try:
        inst.solve([[1.0]], 0)
    except BaseException as exc:
        out["after"] = [type(exc).__name__, str(exc)]
    print(json.dumps(out))
    """
    )
    assert result.pop("numpy_loaded") is False
    assert result.pop("after") == [
        "TypeError",
        "argument 'x_py': 'list' object cannot be converted to 'PyArray'",
    ]
    for key, (module, name, *message) in result.items():
        assert (module, name) == ("brisval", "PanicException"), (key, message)
        assert message[0].startswith("Failed to access NumPy array API capsule"), key


def test_import_does_not_load_numpy():
    result = run_python(
        """
    import json, sys
    import brisval
    brisval.Brisval({0: [1.0]}, {0: [2]}, 1, 2, 3, {1: 1})
    print(json.dumps(sorted(n for n in sys.modules if n.split(".")[0] == "numpy")))
    """
    )
    assert result == []


def test_import_in_a_sub_interpreter_is_refused():
    pytest.importorskip("_interpreters")
    result = run_python(
        """
    import json
    import _interpreters
    import brisval

    interp = _interpreters.create("legacy")
    try:
        info = _interpreters.run_string(interp, "import brisval")
    finally:
        _interpreters.destroy(interp)
    out = {"main_ok": brisval.Brisval({}, {}, 0, 0, 0, {}) is not None}
    if info is None:
        out["error"] = None
    else:
        out["error"] = [info.type.__name__, info.msg]
    print(json.dumps(out))
    """
    )
    assert result["main_ok"] is True
    assert result["error"] is not None, "sub-interpreter import succeeded"
    name, message = result["error"]
    assert name == "ImportError"
    assert "sub-interpreters" in message
