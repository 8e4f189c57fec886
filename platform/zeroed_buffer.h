#pragma once
// A byte buffer of a fixed size that starts all zero. Its memory comes from
// the system a page at a time, when a page is first written, so a large
// buffer costs nothing to make and holds only the pages its data reached;
// clear() makes it all zero again by giving those pages back instead of
// writing zeros over it. The buffer ends at most 15 bytes before a page that
// can be neither read nor written, so running off its end stops the program
// at once. Move-only; one thread at a time.

#include <cstddef>
#include <cstdint>

namespace platform {

class ZeroedBuffer {
public:
    ZeroedBuffer() = default;
    // An empty buffer (size() 0) when the system has no memory for it.
    explicit ZeroedBuffer(std::size_t size);
    ~ZeroedBuffer();
    ZeroedBuffer(ZeroedBuffer&& other) noexcept;
    ZeroedBuffer& operator=(ZeroedBuffer&& other) noexcept;
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;

    std::uint8_t* data() { return m_data; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint8_t* begin() { return m_data; }
    std::uint8_t* end() { return m_data + m_size; }
    std::uint8_t& operator[](std::size_t at) { return m_data[at]; }
    const std::uint8_t& operator[](std::size_t at) const { return m_data[at]; }

    // Every byte zero again.
    void clear();

private:
    void release();

    void* m_mapping = nullptr;  // the pages, the guard page last
    std::size_t m_mappingBytes = 0;
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace platform
