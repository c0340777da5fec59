"""The input the command line's self-test (--selftest) generates for a
shape: a 64-bit linear congruential sequence seeded by the shape, the top
53 bits centred, times 2^-52.  The tests feed it to the other interfaces and
compare with the digests the self-test stores."""


def selftest_values(d0, d1, d2):
    mask = (1 << 64) - 1
    state = (0x9E3779B97F4A7C15 * (1 + d0 + 7 * d1 + 131 * d2)) & mask
    values = []
    for _ in range(d0 * d1 * d2):
        state = (state * 6364136223846793005 + 1442695040888963407) & mask
        values.append(((state >> 11) - (1 << 52)) * 2.0**-52)
    return values
