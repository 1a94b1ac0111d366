// A growable, owned, contiguous byte buffer.
#pragma once

#include "vlk_core_base_export.h"

#include <wx/string.h>

#include <cstddef>
#include <memory>

namespace VLK VLK_CORE_BASE_EXPORT {

class MemoryBuffer
{
public:
    /// Reserves 1024 bytes.
    MemoryBuffer();
    /// Reserves `size` bytes (no storage at all for 0).
    explicit MemoryBuffer(size_t size);
    /// Holds a copy of `size` bytes at `data`, with exactly that capacity.
    MemoryBuffer(const void* data, size_t size);
    /// Copies the data only; the copy's capacity equals its length.
    MemoryBuffer(const MemoryBuffer& other);
    MemoryBuffer& operator=(const MemoryBuffer& other);
    MemoryBuffer(MemoryBuffer&& other) noexcept;
    MemoryBuffer& operator=(MemoryBuffer&& other) noexcept;
    ~MemoryBuffer();

    /// The first byte of the data, or null while the data is empty.
    void* GetData() const;
    size_t GetDataLen() const { return m_length; }
    size_t GetBufSize() const { return m_capacity; }

    /// Appends `size` bytes; grows to exactly the needed capacity. Null or 0 does nothing.
    void AppendData(const void* data, size_t size);
    /// Appends one byte; grows geometrically.
    void AppendByte(char byte);
    /// Appends the UTF-8 bytes of `text`, without a terminating zero.
    void AppendString(const wxString& text);

    /// Grows with zero bytes or truncates.
    void SetDataLen(size_t length);
    /// Removes `count` bytes at `position`, moving the rest down; a range past the
    /// end of the data is cut to the data.
    void EraseBytes(size_t position, size_t count);
    /// Empties the data; the capacity stays.
    void Clear() { m_length = 0; }

    /// Makes the capacity at least `size` (exactly `size` when it grows); never shrinks.
    void SetBufSize(size_t size);
    void ResizeIfNeeded(size_t size) { SetBufSize(size); }

    /// Room for writing `size` bytes from the start of the buffer; the data then
    /// ends where UngetWriteBuf says. Null only when `size` and the capacity are 0.
    void* GetWriteBuf(size_t size);
    /// Sets the data length to the `length` bytes written through GetWriteBuf
    /// (limited to the capacity).
    void UngetWriteBuf(size_t length);
    /// Room for appending `size` bytes: the returned pointer addresses the byte
    /// just after the data. Null only when nothing fits.
    void* GetAppendBuf(size_t size);
    /// Extends the data by the `length` bytes written through GetAppendBuf
    /// (limited to the capacity).
    void UngetAppendBuf(size_t length);

private:
    void Reallocate(size_t capacity);

    std::unique_ptr<unsigned char[]> m_storage;
    size_t m_length = 0;
    size_t m_capacity = 0;
};

} // namespace VLK
