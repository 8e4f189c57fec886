#include "platform/zeroed_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace platform {

namespace {

std::size_t pageBytes() {
    static const std::size_t bytes = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? std::size_t(page) : std::size_t(4096);
    }();
    return bytes;
}

}  // namespace

ZeroedBuffer::ZeroedBuffer(std::size_t size) {
    const std::size_t page = pageBytes();
    if (size == 0 || size > SIZE_MAX - 2 * page) return;
    const std::size_t dataPages = (size + page - 1) / page * page;
    // Anonymous pages read as zero and are only made when first written.
    void* mapping = ::mmap(nullptr, dataPages + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    auto* guard = static_cast<std::uint8_t*>(mapping) + dataPages;
    if (::mprotect(guard, page, PROT_NONE) != 0) {
        ::munmap(mapping, dataPages + page);
        return;
    }
    m_mapping = mapping;
    m_mappingBytes = dataPages + page;
    // The data ends next to the guard page, its start kept on 16 bytes.
    const auto start = reinterpret_cast<std::uintptr_t>(guard - size) & ~std::uintptr_t(15);
    m_data = reinterpret_cast<std::uint8_t*>(start);
    m_size = size;
}

ZeroedBuffer::~ZeroedBuffer() { release(); }

ZeroedBuffer::ZeroedBuffer(ZeroedBuffer&& other) noexcept
    : m_mapping(std::exchange(other.m_mapping, nullptr)),
      m_mappingBytes(std::exchange(other.m_mappingBytes, 0)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)) {}

ZeroedBuffer& ZeroedBuffer::operator=(ZeroedBuffer&& other) noexcept {
    if (this != &other) {
        release();
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappingBytes = std::exchange(other.m_mappingBytes, 0);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void ZeroedBuffer::clear() {
    if (m_mapping == nullptr) return;
    // Private anonymous pages given back read as zero when next touched; should
    // the system refuse, the zeros are written.
    if (::madvise(m_mapping, m_mappingBytes - pageBytes(), MADV_DONTNEED) != 0) std::memset(m_data, 0, m_size);
}

void ZeroedBuffer::release() {
    if (m_mapping != nullptr) ::munmap(m_mapping, m_mappingBytes);
    m_mapping = nullptr;
    m_mappingBytes = 0;
    m_data = nullptr;
    m_size = 0;
}

}  // namespace platform
