// Reads a fuzz input as a stream of small decisions: numbers are taken from
// the end of the input, runs of bytes from the front, so a mutation of one
// part leaves the other in place. Past the end everything reads as zero.
// Plain C++, so the targets also build as replay programs without clang.
#ifndef LDM_FUZZINPUT_H
#define LDM_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_front(0), m_back(size) {}

    size_t remaining() const { return m_back - m_front; }

    // A number in [lo, hi], from as few bytes at the end as the range needs.
    uint32_t number(uint32_t lo, uint32_t hi)
    {
        const uint64_t range = uint64_t(hi) - lo;
        uint64_t value = 0;
        for (uint64_t span = range; span > 0 && m_back > m_front; span >>= 8)
            value = (value << 8) | m_data[--m_back];
        return range == 0 ? lo : uint32_t(lo + value % (range + 1));
    }
    bool flag() { return number(0, 1) == 1; }
    uint8_t byte() { return uint8_t(number(0, 255)); }

    // Up to `n` bytes from the front.
    std::string bytes(size_t n)
    {
        n = n < remaining() ? n : remaining();
        std::string out(reinterpret_cast<const char *>(m_data + m_front), n);
        m_front += n;
        return out;
    }
    std::string rest() { return bytes(remaining()); }

private:
    const uint8_t *m_data;
    size_t m_front;
    size_t m_back;
};

// Stops the run with a message when a property does not hold; libFuzzer
// keeps the input that did it.
#define FUZZ_CHECK(cond, ...)                                                                     \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "%s:%d: property failed: %s\n  ", __FILE__, __LINE__, #cond);    \
            std::fprintf(stderr, __VA_ARGS__);                                                    \
            std::fputc('\n', stderr);                                                             \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

#endif // LDM_FUZZINPUT_H
