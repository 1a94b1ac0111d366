/*
 * Exercises a growable byte buffer whose capacity (GetBufSize) and used length (GetDataLen) are
 * separate values. Bytes and Filled turn contents into vectors and build buffers with predictable
 * bytes, so most checks compare whole contents instead of single positions. A table pins the exact
 * capacity after each kind of growth, because appending, single bytes and length changes follow
 * different rules. The last tests cover direct writing, which takes two steps: get a pointer to
 * room in the buffer, fill it, then report how many bytes were used.
 */
#include "vxmemorybuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using VLK::MemoryBuffer;

namespace {

// Copies the contents, so the result stays valid after the buffer changes or reallocates. A null
// data pointer counts as no bytes.
std::vector<unsigned char> Bytes(const MemoryBuffer& buffer)
{
    const auto* data = static_cast<const unsigned char*>(buffer.GetData());
    return data ? std::vector<unsigned char>(data, data + buffer.GetDataLen()) : std::vector<unsigned char>();
}

// Writes the bytes 0, 1, 2 and so on, wrapping after 255. The length must not exceed the capacity,
// or AppendByte grows the buffer and the caller's starting capacity is wrong.
MemoryBuffer Filled(size_t capacity, size_t length)
{
    MemoryBuffer buffer(capacity);
    for (size_t i = 0; i < length; ++i) {
        buffer.AppendByte(static_cast<char>(i));
    }
    return buffer;
}

TEST(MemoryBuffer, Construction)
{
    const MemoryBuffer standard;
    EXPECT_EQ(standard.GetBufSize(), 1024u);
    EXPECT_EQ(standard.GetDataLen(), 0u);
    // The data pointer is null while the length is 0, even though the capacity is 1024.
    EXPECT_EQ(standard.GetData(), nullptr);

    const MemoryBuffer none(size_t(0));
    EXPECT_EQ(none.GetBufSize(), 0u);
    EXPECT_EQ(none.GetData(), nullptr);

    const char text[] = "abcdef";
    // The length of 6 leaves out the literal's terminator.
    const MemoryBuffer copied(text, 6);
    EXPECT_EQ(copied.GetBufSize(), 6u);
    EXPECT_EQ(Bytes(copied), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST(MemoryBuffer, CopyHoldsItsOwnDataAtItsLength)
{
    MemoryBuffer original = Filled(64, 5);
    MemoryBuffer copy(original);
    // The copy is sized to the data: 5 bytes, not the original's 64.
    EXPECT_EQ(copy.GetBufSize(), 5u);
    EXPECT_EQ(Bytes(copy), Bytes(original));
    // Changing the original afterwards would show through if both shared storage.
    original.EraseBytes(0, 2);
    EXPECT_EQ(Bytes(copy), (std::vector<unsigned char>{0, 1, 2, 3, 4}));

    // A capacity of 3 is too small for the 5 bytes, so the assignment has to make room. Clearing
    // the source then shows that the target holds its own bytes.
    MemoryBuffer assigned(size_t(3));
    assigned = copy;
    copy.Clear();
    EXPECT_EQ(Bytes(assigned), (std::vector<unsigned char>{0, 1, 2, 3, 4}));
}

// Each operation grows by its own rule when the capacity is too small.
struct GrowthCase
{
    const char* name;
    size_t capacity;
    size_t length;
    // Applied once to a buffer that starts with the capacity and length above.
    std::function<void(MemoryBuffer&)> operation;
    size_t expectedCapacity;
    size_t expectedLength;
};

// Appending data grows to the exact need: 1000 + 100 gives 1100. A single byte doubles the
// capacity, 8 to 16, but twice 0 is still 0, so the first byte of an empty buffer gives 1.
// SetDataLen takes the larger of double and need: from 4, a length of 5 gives 8 and a length of 20
// gives 20. Reserving changes the capacity and leaves the length alone.
TEST(MemoryBuffer, GrowthPolicies)
{
    // The lambdas capture this by reference, so it has to outlive the loop that runs them.
    const std::vector<unsigned char> hundred(100, 7);
    const GrowthCase cases[] = {
        {"append fits", 1024, 1000, [&](MemoryBuffer& b) { b.AppendData(hundred.data(), 24); }, 1024, 1024},
        {"append grows exactly", 1024, 1000, [&](MemoryBuffer& b) { b.AppendData(hundred.data(), 100); },
         1100, 1100},
        {"append null", 0, 0, [](MemoryBuffer& b) { b.AppendData(nullptr, 5); }, 0, 0},
        {"append nothing", 0, 0, [&](MemoryBuffer& b) { b.AppendData(hundred.data(), 0); }, 0, 0},
        {"append string grows exactly", 4, 4, [](MemoryBuffer& b) { b.AppendString("xyz"); }, 7, 7},
        {"byte doubles", 8, 8, [](MemoryBuffer& b) { b.AppendByte('x'); }, 16, 9},
        {"byte into nothing", 0, 0, [](MemoryBuffer& b) { b.AppendByte('x'); }, 1, 1},
        {"byte fits", 8, 3, [](MemoryBuffer& b) { b.AppendByte('x'); }, 8, 4},
        {"length doubles", 4, 4, [](MemoryBuffer& b) { b.SetDataLen(5); }, 8, 5},
        {"length beyond double", 4, 4, [](MemoryBuffer& b) { b.SetDataLen(20); }, 20, 20},
        {"length shrinks", 16, 10, [](MemoryBuffer& b) { b.SetDataLen(3); }, 16, 3},
        {"reserve exactly", 16, 10, [](MemoryBuffer& b) { b.SetBufSize(40); }, 40, 10},
        {"reserve never shrinks", 16, 10, [](MemoryBuffer& b) { b.ResizeIfNeeded(12); }, 16, 10},
        {"resize exactly", 16, 10, [](MemoryBuffer& b) { b.ResizeIfNeeded(17); }, 17, 10},
        {"write buffer exactly", 16, 10, [](MemoryBuffer& b) { b.GetWriteBuf(33); }, 33, 10},
        {"append buffer exactly", 10, 10, [](MemoryBuffer& b) { b.GetAppendBuf(20); }, 30, 10},
        {"clear keeps capacity", 16, 10, [](MemoryBuffer& b) { b.Clear(); }, 16, 0},
    };
    for (const GrowthCase& c : cases) {
        MemoryBuffer buffer = Filled(c.capacity, c.length);
        // Confirms the starting point, since a buffer that grew while being filled would make the
        // expected capacity meaningless.
        ASSERT_EQ(buffer.GetBufSize(), c.capacity) << c.name;
        const std::vector<unsigned char> before = Bytes(buffer);
        c.operation(buffer);
        EXPECT_EQ(buffer.GetBufSize(), c.expectedCapacity) << c.name;
        EXPECT_EQ(buffer.GetDataLen(), c.expectedLength) << c.name;
        // The data that was there survives every reallocation.
        const std::vector<unsigned char> after = Bytes(buffer);
        // Clearing and shrinking leave fewer bytes than before, so just the common front part is
        // compared.
        const size_t kept = std::min(before.size(), after.size());
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + kept, after.begin())) << c.name;
    }
}

TEST(MemoryBuffer, SetDataLenFillsWithZeros)
{
    MemoryBuffer buffer;
    // Leaves 0xff in the storage. Clear drops the length but keeps the capacity, so the next
    // SetDataLen exposes the same memory and must have zeroed it.
    const std::vector<unsigned char> ones(16, 0xff);
    buffer.AppendData(ones.data(), ones.size());
    buffer.Clear();
    buffer.SetDataLen(10);
    EXPECT_EQ(Bytes(buffer), std::vector<unsigned char>(10, 0));
    buffer.SetDataLen(3);
    EXPECT_EQ(Bytes(buffer), std::vector<unsigned char>(3, 0));
}

// Each case starts from the seven bytes 0 to 6. Erasing 3 at position 2 removes 2, 3 and 4 and
// closes the gap, leaving 0, 1, 5, 6. The capacity stays at 16 whatever is erased.
TEST(MemoryBuffer, EraseBytes)
{
    struct Case
    {
        size_t position, count;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {2, 3, {0, 1, 5, 6}},
        {0, 0, {0, 1, 2, 3, 4, 5, 6}},
        {0, 7, {}},
        {5, 2, {0, 1, 2, 3, 4}},
        // A range past the end is cut to the data instead of reading beyond it.
        {5, 100, {0, 1, 2, 3, 4}},
        {7, 1, {0, 1, 2, 3, 4, 5, 6}},
        {100, 1, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        MemoryBuffer buffer = Filled(16, 7);
        buffer.EraseBytes(c.position, c.count);
        EXPECT_EQ(Bytes(buffer), c.expected) << c.position << "+" << c.count;
        EXPECT_EQ(buffer.GetBufSize(), 16u);
    }
}

TEST(MemoryBuffer, AppendStringWritesUtf8WithoutTerminator)
{
    MemoryBuffer buffer(size_t(0));
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // letter e is one. The seven characters make 11 bytes in UTF-8.
    buffer.AppendString(wxString::FromUTF8("Gr\xc3\xb6\xc3\x9f"
                                           "e \xe2\x82\xac"));
    const std::string expected = "Gr\xc3\xb6\xc3\x9f"
                                 "e \xe2\x82\xac";
    EXPECT_EQ(Bytes(buffer), std::vector<unsigned char>(expected.begin(), expected.end()));
    buffer.AppendString("");
    EXPECT_EQ(buffer.GetDataLen(), expected.size());
}

TEST(MemoryBuffer, AppendingItsOwnDataWhileGrowing)
{
    MemoryBuffer buffer = Filled(4, 4);
    // The source points into the buffer's own storage, which is full, so growing moves it. The old
    // bytes must still be readable when they are copied, or the second half would be garbage.
    buffer.AppendData(buffer.GetData(), 4);
    EXPECT_EQ(Bytes(buffer), (std::vector<unsigned char>{0, 1, 2, 3, 0, 1, 2, 3}));
}

// GetWriteBuf makes room but leaves the length alone; the bytes count as data once UngetWriteBuf
// reports them.
TEST(MemoryBuffer, WriteBufferSetsTheLength)
{
    MemoryBuffer buffer(size_t(0));
    auto* room = static_cast<unsigned char*>(buffer.GetWriteBuf(16));
    ASSERT_NE(room, nullptr);
    for (int i = 0; i < 16; ++i) {
        room[i] = static_cast<unsigned char>(0xa0 + i);
    }
    buffer.UngetWriteBuf(16);
    ASSERT_EQ(buffer.GetDataLen(), 16u);
    EXPECT_EQ(Bytes(buffer)[15], 0xaf);
    // A length beyond the room that was handed out is cut to the capacity.
    buffer.UngetWriteBuf(1000);
    EXPECT_EQ(buffer.GetDataLen(), buffer.GetBufSize());
}

// The buffer is full at 10 bytes, so asking for 20 more grows it to 30 and returns the address
// just after the data.
TEST(MemoryBuffer, AppendBufferAddressesTheRoomAfterTheData)
{
    MemoryBuffer buffer = Filled(10, 10);
    auto* room = static_cast<unsigned char*>(buffer.GetAppendBuf(20));
    ASSERT_NE(room, nullptr);
    // Read after GetAppendBuf, since growing may have moved the storage.
    const auto* start = static_cast<unsigned char*>(buffer.GetData());
    EXPECT_EQ(room, start + 10);
    ASSERT_LE(room + 20, start + buffer.GetBufSize());
    std::memset(room, 0xee, 20);
    buffer.UngetAppendBuf(20);
    const std::vector<unsigned char> bytes = Bytes(buffer);
    ASSERT_EQ(bytes.size(), 30u);
    // The last old byte is intact, so the fill began right behind it.
    EXPECT_EQ(bytes[9], 9);
    EXPECT_EQ(bytes[10], 0xee);
    EXPECT_EQ(bytes[29], 0xee);

    // 30 + 5 would be 35, beyond the capacity of 30, so the length stays at 30.
    buffer.UngetAppendBuf(5);
    EXPECT_EQ(buffer.GetDataLen(), 30u);
}

} // namespace
