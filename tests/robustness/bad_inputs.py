"""Bad input through the real zorvik executable.

Usage: bad_inputs.py ZORVIK_EXE [--wrapper "CMD ..."] [unittest args]

Every case is input the program must refuse: the exact message on standard
error, exit status 1, and nothing at all on standard output.  Truncations
and bit flips of a binary value are generated, each with the message the
format gives for its first field that fails.
"""
import errno
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cli_cases  # noqa: E402
from cli_cases import BAD_TEXT, FT, Case, binary  # noqa: E402


def check_cases(test, cases):
    # Refusals of huge allocations are part of these tables.
    cli_cases.check_cases(test, cases, drop_sanitizer_notes=True)


MATRIX = binary([1, 2, 2], [1.0, 2.0, 3.0, 4.0])  # 31 header bytes, then 4 elements
TYPES = [b"  i8", b" i16", b" i32", b" i64", b"  u8", b" u16", b" u32", b" u64", b" f32", b" f64",
         b"bool"]
TYPE_NAMES = {t: t.strip().decode() for t in TYPES}
INT64 = (-(1 << 63), (1 << 63) - 1)
# Whether the heap grants a count between these two depends on the machine:
# NEVER_GRANTED bytes or more lie past any address space and are always
# refused, ALWAYS_GRANTED bytes or fewer are always had.  A dimension that
# lands in between is left out.
NEVER_GRANTED = 1 << 47
ALWAYS_GRANTED = 1 << 20


def bin_error(text):
    return "{prog}: binary-input: " + text + "\n"


def binary_outcome(value):
    """The message for a binary value whose reading must fail, or None when
    the value is valid or the outcome depends on the heap.  `value` starts
    with the marker."""
    s = value[1:]
    if len(s) < 1:
        return bin_error("could not read version.")
    version = struct.unpack("b", s[0:1])[0]
    if version != 2:
        return bin_error("File uses version %d, but I only understand version 2." % version)
    if len(s) < 2:
        return bin_error("Couldn't get dims.")
    rank = struct.unpack("b", s[1:2])[0]
    if rank != 3:
        return bin_error("Expected 3 dimensions, but got array with %d dimensions." % rank)
    if len(s) < 6:
        return bin_error("Couldn't read element type.")
    kind = s[2:6]
    if kind not in TYPE_NAMES:
        return bin_error("Did not recognize the type '%s'." % kind.split(b"\0")[0].decode("latin-1"))
    if kind != b" f64":
        return bin_error("Expected 3D-array with element type 'f64' but got 3D-array with element "
                         "type '%s'." % TYPE_NAMES[kind])
    dims = []
    for i in range(3):
        field = s[6 + 8 * i:14 + 8 * i]
        if len(field) < 8:
            return bin_error("Couldn't read size for dimension %d of array." % i)
        dims.append(struct.unpack("<q", field)[0])
    n = dims[0] * dims[1] * dims[2]
    if not INT64[0] <= n <= INT64[1] or not INT64[0] <= 8 * n <= INT64[1]:
        return bin_error("Array dimensions overflow the size of a signed 64-bit integer.")
    if n < 0 or n >= NEVER_GRANTED // 8:
        return bin_error("Failed to allocate array of size %d." % (8 * n))
    available = (len(s) - 30) // 8
    if n <= available or 8 * n > ALWAYS_GRANTED:
        return None  # valid, or up to the heap
    return bin_error("tried to read %d elements of an array, but only got %d elements." % (n, available))


def refused(stdin, err):
    return Case(FT, stdin, out=b"", err=err, status=1)


class BinaryDamage(unittest.TestCase):
    def test_every_truncation(self):
        # From the marker alone to one byte short of the last element.
        cases = {"first %d bytes" % cut: refused(MATRIX[:cut], binary_outcome(MATRIX[:cut]))
                 for cut in range(1, len(MATRIX))}
        self.assertEqual(cases["first 30 bytes"].err,
                         bin_error("Couldn't read size for dimension 2 of array."))
        self.assertEqual(cases["first 62 bytes"].err,
                         bin_error("tried to read 4 elements of an array, but only got 3 elements."))
        check_cases(self, cases)

    def test_every_header_bit_flipped(self):
        cases = {}
        for byte in range(31):
            for bit in range(8):
                value = bytearray(MATRIX)
                value[byte] ^= 1 << bit
                value = bytes(value)
                if byte == 0:
                    # No marker: the input is text, and not a value.
                    cases["marker bit %d" % bit] = refused(value, BAD_TEXT)
                    continue
                err = binary_outcome(value)
                if err is not None:
                    cases["byte %d bit %d" % (byte, bit)] = refused(value, err)
        # Every bit of the first seven bytes fails; a dimension bit is left
        # out when it gives a valid value or a count the heap decides.
        self.assertEqual(sum(name.startswith(("marker", "byte 1 ", "byte 2 ", "byte 3 ", "byte 4 ",
                                              "byte 5 ", "byte 6 ")) for name in cases), 56)
        kinds = {case.err.replace("{prog}: ", "").replace("binary-input: ", "").split(" ")[0]
                 for case in cases.values()}
        self.assertEqual(kinds, {"Cannot", "File", "Expected", "Did", "Array", "Failed", "tried"})
        check_cases(self, cases)


class BadDimensions(unittest.TestCase):
    def test_overflowing_and_negative_dimensions(self):
        check_cases(self, {
            "product past int64": refused(binary([1 << 62, 2, 1]), bin_error(
                "Array dimensions overflow the size of a signed 64-bit integer.")),
            "byte count past int64": refused(binary([1 << 61, 1, 1]), bin_error(
                "Array dimensions overflow the size of a signed 64-bit integer.")),
            "byte count of most negative dimension": refused(binary([-(1 << 63), 1, 1]), bin_error(
                "Array dimensions overflow the size of a signed 64-bit integer.")),
            "byte count too big for any heap": refused(binary([1 << 59, 1, 1]), bin_error(
                "Failed to allocate array of size 4611686018427387904.")),
            "extent past 32 bits of an empty array": refused(
                binary([1 << 32, 1 << 32, 0]),
                "{prog}: Entry point fouriertest: dimension 0 of the argument is 4294967296, which "
                "does not fit in 32 bits.\n"),
            "negative middle dimension": refused(binary([1, -1, 1]), bin_error(
                "Failed to allocate array of size -8.")),
            "three negative dimensions": refused(binary([-1, -1, -1]), bin_error(
                "Failed to allocate array of size -8.")),
            "two negative dimensions read, then refused by the computation": refused(
                binary([-2, -3, 1], [1.0] * 6),
                "{prog}: Negative allocation of -24 bytes attempted for row_re in default space.\n"),
            "negative rows of an empty text value": refused(
                b"empty([-2][3]f64)",
                "{prog}: Negative allocation of -48 bytes attempted for row_re in default space.\n"),
            "negative columns of an empty text value": refused(
                b"empty([0][-2]f64)",
                "{prog}: Negative allocation of -16 bytes attempted for row_b.im in default space.\n"),
        })


MILLION = 10 ** 6


class BadText(unittest.TestCase):
    def test_huge_nesting_tokens_and_comments(self):
        check_cases(self, {
            "a million opening brackets": refused(b"[" * MILLION, BAD_TEXT),
            "a million balanced brackets": refused(b"[" * MILLION + b"]" * MILLION, BAD_TEXT),
            "a million closing brackets": refused(b"]" * MILLION, BAD_TEXT),
            "a million-digit element": refused(b"[[[" + b"1" * MILLION + b"]]]", BAD_TEXT),
            "a million-letter word": refused(b"e" * MILLION, BAD_TEXT),
            "a million-character element after a comma": refused(
                b"[[[1, " + b"2" * MILLION + b"]]]", BAD_TEXT),
            "an endless comment": refused(b"-- " + b"x" * MILLION, BAD_TEXT),
            "an endless comment inside a value": refused(b"[[[1, -- " + b"x" * MILLION, BAD_TEXT),
        })

    def test_tokens_and_dimensions_that_do_not_fit(self):
        # A token one character longer than the tokenizer holds was read
        # without its last character; a dimension of the empty form was
        # read in 32 bits and wrapped ([4294967297] became [1]).
        digits99 = b"1" + b"0" * 98
        too_big = BAD_TEXT.replace("Success", os.strerror(errno.ERANGE))
        check_cases(self, {
            "100-digit element": refused(b"[[[" + digits99 + b"0]]]", BAD_TEXT),
            "100-digit element after a comma": refused(b"[[[1, " + digits99 + b"0]]]", BAD_TEXT),
            "100-character literal with its last digit dropped": refused(
                b"[[[1.5" + b"0" * 96 + b"7]]]", BAD_TEXT),
            "token cut before a comment": refused(b"[[[" + digits99 + b"x--\n]]]", BAD_TEXT),
            "100-character dimension": refused(b"empty([" + b"0" * 99 + b"4][8]f64)", BAD_TEXT),
            "dimension 2^32 + 1": refused(
                b"empty([4294967297][2]f64)",
                "{prog}: Entry point fouriertest: dimension 1 of the argument is 4294967297, which "
                "does not fit in 32 bits.\n"),
            "dimension 2^32 as the last": refused(
                b"empty([0][4294967296]f64)",
                "{prog}: Entry point fouriertest: dimension 2 of the argument is 4294967296, which "
                "does not fit in 32 bits.\n"),
            "dimension -(2^32 + 1)": refused(
                b"empty([-4294967297][1]f64)",
                "{prog}: Entry point fouriertest: dimension 1 of the argument is -4294967297, which "
                "does not fit in 32 bits.\n"),
            "largest int64 dimension": refused(
                b"empty([9223372036854775807][1]f64)",
                "{prog}: Entry point fouriertest: dimension 1 of the argument is "
                "9223372036854775807, which does not fit in 32 bits.\n"),
            "dimension past int64": refused(b"empty([9223372036854775808][1]f64)", too_big),
            "dimension below int64": refused(b"empty([1][-9223372036854775809]f64)", too_big),
        })

    def test_errno_of_an_earlier_element_shows_in_the_message(self):
        # The message carries errno; an element out of double's range sets
        # it before a later token makes the read fail.
        out_of_range = BAD_TEXT.replace("Success", os.strerror(errno.ERANGE))
        check_cases(self, {
            "overflowing element, then a bad one": refused(b"[[[1e999, x]]]", out_of_range),
            "underflowing element, then a bad one": refused(b"[[[1e-999, x]]]", out_of_range),
            "element in range, then a bad one": refused(b"[[[1e99, x]]]", BAD_TEXT),
        })

    def test_nul_and_non_ascii_bytes(self):
        check_cases(self, {
            "only a NUL": refused(b"\0", BAD_TEXT),
            "NUL after an element": refused(b"[[[1\0]]]", BAD_TEXT),
            "NUL after a comma": refused(b"[[[1,\0]]]", BAD_TEXT),
            "NUL as the element": refused(b"[[[\0]]]", BAD_TEXT),
            "NUL inside the empty form": refused(b"empty(\0[4][8]f64)", BAD_TEXT),
            "NUL before the binary marker": refused(b"\0" + MATRIX, BAD_TEXT),
            "NUL as the binary version": refused(b"b\0\x03 f64",
                                                 bin_error("File uses version 0, but I only "
                                                           "understand version 2.")),
            "UTF-8 letter after a digit": refused("[[[1é]]]".encode(), BAD_TEXT),
            "byte 0xff as the element": refused(b"[[[\xff]]]", BAD_TEXT),
            "byte order mark first": refused(b"\xef\xbb\xbf[[[1]]]", BAD_TEXT),
            "fullwidth digit": refused("[[[１]]]".encode(), BAD_TEXT),
            "no-break space between elements": refused(b"[[[1,\xa02]]]", BAD_TEXT),
            "Latin-1 letter in a suffix": refused(b"[[[1f\xf64]]]", BAD_TEXT),
        })

    def test_mixed_text_and_binary(self):
        text = b"[[[1.0, 2.0], [3.0, 4.0]]]"
        head = MATRIX[:7]
        cases = {
            "brackets, then a binary value": refused(b"[[[" + MATRIX, BAD_TEXT),
            "empty form around a binary value": refused(b"empty(" + MATRIX + b")", BAD_TEXT),
            "binary marker inside a text value": refused(b"[[[b]]]", BAD_TEXT),
            "binary element in a text row": refused(b"[[[1, " + MATRIX[31:39] + b"]]]", BAD_TEXT),
            "marker, then text": refused(b"b" + text,
                                         bin_error("File uses version 91, but I only understand "
                                                   "version 2.")),
            "binary header, then text dimensions": refused(head + text, binary_outcome(head + text)),
            "binary header and dimensions, then text elements":
                refused(MATRIX[:31] + b"1.0 2.0 3.0", binary_outcome(MATRIX[:31] + b"1.0 2.0 3.0")),
        }
        for name, case in cases.items():
            self.assertIsNotNone(case.err, name)
        check_cases(self, cases)


if __name__ == "__main__":
    cli_cases.main()
