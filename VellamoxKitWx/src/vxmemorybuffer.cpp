/*
 * Keeps bytes in one heap block with a data length and a capacity, where the length never exceeds
 * the capacity. Growth goes through Reallocate, which moves the data to a new block, so pointers
 * handed out earlier become invalid. Callers may also write into the block directly: a Get call
 * makes room and the matching Unget call sets how much of it counts as data.
 */
#include "vxmemorybuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace VLK {

MemoryBuffer::MemoryBuffer() : MemoryBuffer(size_t(1024)) {}

MemoryBuffer::MemoryBuffer(size_t size)
{
    if (size > 0) {
        Reallocate(size);
    }
}

MemoryBuffer::MemoryBuffer(const void* data, size_t size) : MemoryBuffer(size)
{
    AppendData(data, size);
}

// An empty source gives null and 0, so the copy allocates nothing.
MemoryBuffer::MemoryBuffer(const MemoryBuffer& other) : MemoryBuffer(other.GetData(), other.m_length) {}

MemoryBuffer& MemoryBuffer::operator=(const MemoryBuffer& other)
{
    if (this != &other) {
        // The copy is made first; if its allocation throws, this buffer is unchanged.
        MemoryBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source's sizes are zeroed with its storage, so it stays a usable empty buffer.
MemoryBuffer::MemoryBuffer(MemoryBuffer&& other) noexcept
    : m_storage(std::move(other.m_storage)), m_length(std::exchange(other.m_length, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

MemoryBuffer& MemoryBuffer::operator=(MemoryBuffer&& other) noexcept
{
    m_storage = std::move(other.m_storage);
    m_length = std::exchange(other.m_length, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
    return *this;
}

MemoryBuffer::~MemoryBuffer() = default;

void* MemoryBuffer::GetData() const
{
    return m_length > 0 ? m_storage.get() : nullptr;
}

// `capacity` must be at least the data length, as the whole data is copied. Members change after
// the allocation has succeeded.
void MemoryBuffer::Reallocate(size_t capacity)
{
    std::unique_ptr<unsigned char[]> storage(new unsigned char[capacity]);
    if (m_length > 0) {
        std::memcpy(storage.get(), m_storage.get(), m_length);
    }
    m_storage = std::move(storage);
    m_capacity = capacity;
}

void MemoryBuffer::AppendData(const void* data, size_t size)
{
    if (!data || size == 0) {
        return;
    }
    const auto* source = static_cast<const unsigned char*>(data);
    // Appending a part of this buffer to itself: growing frees the old block,
    // so the source is found again in the new one.
    const unsigned char* begin = m_storage.get();
    // Tested against the capacity, so a source in the spare room counts too. With 4 of 4 bytes
    // used, appending 2 from offset 1 allocates 6 and reads again from offset 1 of the new block.
    const bool own = begin && source >= begin && source < begin + m_capacity;
    const size_t offset = own ? size_t(source - begin) : 0;
    SetBufSize(m_length + size);
    if (own) {
        source = m_storage.get() + offset;
    }
    std::memmove(m_storage.get() + m_length, source, size);
    m_length += size;
}

void MemoryBuffer::AppendByte(char byte)
{
    if (m_length + 1 > m_capacity) {
        // Doubling from 0 would stay at 0; the second term makes the first block 1 byte.
        Reallocate(std::max(m_capacity * 2, m_length + 1));
    }
    m_storage[m_length++] = static_cast<unsigned char>(byte);
}

void MemoryBuffer::AppendString(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    AppendData(utf8.data(), utf8.length());
}

void MemoryBuffer::SetDataLen(size_t length)
{
    if (length > m_length) {
        if (length > m_capacity) {
            Reallocate(std::max(m_capacity * 2, length));
        }
        // Spare room may hold old or uninitialised bytes.
        std::memset(m_storage.get() + m_length, 0, length - m_length);
    }
    m_length = length;
}

void MemoryBuffer::EraseBytes(size_t position, size_t count)
{
    if (count == 0 || position >= m_length) {
        return;
    }
    // Subtracting avoids overflow in position + count: length 10, position 6, count 100 removes 4.
    count = std::min(count, m_length - position);
    unsigned char* start = m_storage.get() + position;
    std::memmove(start, start + count, m_length - position - count);
    m_length -= count;
}

void MemoryBuffer::SetBufSize(size_t size)
{
    if (size > m_capacity) {
        Reallocate(size);
    }
}

void* MemoryBuffer::GetWriteBuf(size_t size)
{
    SetBufSize(size);
    return m_storage.get();
}

void MemoryBuffer::UngetWriteBuf(size_t length)
{
    m_length = std::min(length, m_capacity);
}

void* MemoryBuffer::GetAppendBuf(size_t size)
{
    SetBufSize(m_length + size);
    return m_capacity > m_length ? m_storage.get() + m_length : nullptr;
}

void MemoryBuffer::UngetAppendBuf(size_t length)
{
    m_length += std::min(length, m_capacity - m_length);
}

} // namespace VLK
