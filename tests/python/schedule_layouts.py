"""Schedule arrays with the same cells as Python sees them but other memory layouts."""

import numpy as np

# Written into memory that a layout skips; a module that reads it would see
# games in rounds that clash with or crowd every candidate round of the tests.
DECOY = 5.0


def c_order(a):
    return np.array(a, order="C")


def fortran(a):
    y = np.asfortranarray(a)
    assert y.flags.f_contiguous and not y.flags.c_contiguous
    return y


def transposed(a):
    y = np.ascontiguousarray(a.T).T
    assert y.strides == (8, 8 * a.shape[0])
    return y


def rows_reversed(a):
    y = a[::-1].copy()[::-1]
    assert y.strides[0] < 0
    return y


def every_second_column(a):
    wide = np.full((a.shape[0], 2 * a.shape[1]), DECOY)
    wide[:, ::2] = a
    return wide[:, ::2]


def every_second_row_reversed_columns(a):
    tall = np.full((2 * a.shape[0], a.shape[1]), DECOY)
    tall[::2] = a[:, ::-1]
    return tall[::2, ::-1]


def negative_strides(a):
    y = a[::-1, ::-1].copy()[::-1, ::-1]
    assert y.strides[0] < 0 and y.strides[1] < 0
    return y


def unaligned(a):
    buffer = bytearray(a.size * 8 + 1)
    y = np.ndarray(a.shape, dtype=np.float64, buffer=buffer, offset=1)
    y[...] = a
    assert not y.flags.aligned and y.flags.writeable
    return y


def unaligned_frombuffer(a):
    raw = b"\0" + np.ascontiguousarray(a).tobytes()
    y = np.frombuffer(raw, dtype=np.float64, offset=1).reshape(a.shape)
    assert not y.flags.aligned
    return y  # read-only: the buffer is bytes


LAYOUTS = [
    c_order,
    fortran,
    transposed,
    rows_reversed,
    every_second_column,
    every_second_row_reversed_columns,
    negative_strides,
    unaligned,
]

READ_ONLY_LAYOUTS = [unaligned_frombuffer]


def layout_id(fn):
    return fn.__name__
