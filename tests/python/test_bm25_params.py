"""The BM25Params class."""
import math

import pytest

from _norvu_search import BM25Params


@pytest.mark.parametrize(
    "args, kwargs, text, k1, b",
    [
        ((), {}, "BM25Params(k1=1.5, b=0.75)", 1.5, 0.75),
        ((2, 1), {}, "BM25Params(k1=2, b=1)", 2.0, 1.0),
        ((1.2,), {}, "BM25Params(k1=1.2, b=0.75)", 1.2000000476837158, 0.75),
        ((-1.0, 5.0), {}, "BM25Params(k1=-1, b=5)", -1.0, 5.0),
        ((1e39, -1e39), {}, "BM25Params(k1=inf, b=-inf)", math.inf, -math.inf),
        ((1e-50, -0.0), {}, "BM25Params(k1=0, b=-0)", 0.0, 0.0),
        ((True, 0.1), {}, "BM25Params(k1=1, b=0.1)", 1.0, 0.10000000149011612),
        ((), {"b": 0.5, "k1": 1.0}, "BM25Params(k1=1, b=0.5)", 1.0, 0.5),
        ((3e-8,), {}, "BM25Params(k1=0.00000003, b=0.75)", 2.999999892949745e-08, 0.75),
    ],
)
def test_values_are_rounded_to_32_bits_and_printed_shortest(args, kwargs, text, k1, b):
    params = BM25Params(*args, **kwargs)
    assert repr(params) == str(params) == text
    assert (params.k1, params.b) == (k1, b)


def test_nan_is_stored_and_printed():
    params = BM25Params(float("nan"), float("nan"))
    assert repr(params) == "BM25Params(k1=NaN, b=NaN)"
    assert math.isnan(params.k1) and math.isnan(params.b)


def test_objects_with_a_float_or_index_conversion_are_accepted():
    class Ratio:
        def __float__(self):
            return 0.25

    class Index:
        def __index__(self):
            return 3

    assert repr(BM25Params(Ratio(), Index())) == "BM25Params(k1=0.25, b=3)"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: BM25Params(None), TypeError, r"^argument 'k1': must be real number, not NoneType$"),
        (lambda: BM25Params(1.0, "x"), TypeError, r"^argument 'b': must be real number, not str$"),
        (lambda: BM25Params(b=[1]), TypeError, r"^argument 'b': "),
        (lambda: BM25Params(10**400), OverflowError, r"^int too large to convert to float$"),
        (lambda: BM25Params(1, 2, 3), TypeError,
         r"^BM25Params.__new__\(\) takes from 0 to 2 positional arguments but 3 were given$"),
        (lambda: BM25Params(1, k1=2), TypeError,
         r"^BM25Params.__new__\(\) got multiple values for argument 'k1'$"),
        (lambda: BM25Params(c=1), TypeError, r"^BM25Params.__new__\(\) got an unexpected keyword argument 'c'$"),
    ],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_first_failing_argument_is_reported():
    with pytest.raises(TypeError, match="^argument 'k1'"):
        BM25Params("x", "y")


def test_class_documentation_and_read_only_attributes():
    assert BM25Params.__doc__ == "BM25 hyperparameters."
    assert BM25Params.__text_signature__ == "(k1=1.5, b=0.75)"
    assert BM25Params.k1.__doc__ == "Term frequency saturation parameter."
    assert BM25Params.b.__doc__ == "Length normalization parameter."
    params = BM25Params()
    for attribute in ("k1", "b", "other"):
        with pytest.raises(AttributeError):
            setattr(params, attribute, 1.0)
