// The two descriptor arrays as a host reads them: constant, zero-terminated, with
// UTF-16 texts zero-filled to the end of their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "host/plugin_loader.h"

namespace {

// The code units of a text field, up to and including the whole field.
std::vector<uint16_t> Field(const uint16_t* units, size_t capacity) { return {units, units + capacity}; }

// Widens ASCII text to UTF-16 one unit per byte, on top of a field that starts as all zeros. The
// loop stops at the text's own terminator and not at the capacity, so the text must be shorter
// than the field. "RMVB File" fills units 0 to 8 and leaves 9 to 127 zero.
std::vector<uint16_t> Expected(const char* text, size_t capacity) {
    std::vector<uint16_t> out(capacity, 0);
    for (size_t i = 0; text[i] != 0; ++i) out[i] = static_cast<uint8_t>(text[i]);
    return out;
}

// Works on the raw object bytes, so padding inside the record has to be zero too, not just its
// named fields.
template <typename Record>
bool AllZero(const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof(Record); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

void ExpectFileInfoRecord(const FileInfoSupportRecord* records) {
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_NE(records, nullptr);
    const FileInfoSupportRecord& r = records[0];
    EXPECT_EQ(Field(r.name, 128), Expected("RMVB File", 128));
    EXPECT_EQ(Field(r.extensions, 128), Expected(".rm;.rmvb;.ra", 128));
    // The number and the byte order are both pinned: 0x42564D52 is stored on a little-endian
    // machine as 52 4D 56 42, which reads "RMVB" in memory.
    EXPECT_EQ(r.fourcc, 0x42564D52u);
    EXPECT_EQ(std::memcmp(&r.fourcc, "RMVB", 4), 0);
    EXPECT_EQ(r.flags, 15u);
    EXPECT_NE(r.probe, nullptr);
    // The element after the single real record is the terminator, so the array must hold at least
    // two records for this read to be valid.
    EXPECT_TRUE(AllZero(records[1]));
}

void ExpectDemuxRecord(const DemuxInfoRecord* records) {
    ASSERT_NE(records, nullptr);
    const DemuxInfoRecord& r = records[0];
    EXPECT_EQ(Field(r.name, 128), Expected("RMVB File Demuxer", 128));
    EXPECT_EQ(std::memcmp(&r.fourcc, "RMVB", 4), 0);
    EXPECT_EQ(r.flags, 15u);
    // The operations have different signatures, so they are cast to plain pointers to be compared.
    // The inner loop meets each pair once, 15 comparisons for six entries, and so catches one
    // function placed in two slots.
    const void* ops[] = {
        reinterpret_cast<const void*>(r.table.create),      reinterpret_cast<const void*>(r.table.get_max_packet_size),
        reinterpret_cast<const void*>(r.table.read_packet), reinterpret_cast<const void*>(r.table.seek),
        reinterpret_cast<const void*>(r.table.destroy),     reinterpret_cast<const void*>(r.table.get_extra_data)};
    for (size_t i = 0; i < std::size(ops); ++i) {
        EXPECT_NE(ops[i], nullptr) << "operation " << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(ops[i], ops[j]) << "operations " << j << " and " << i;
    }
    EXPECT_TRUE(AllZero(records[1]));
}

TEST(Descriptors, FileInfoArray) { ExpectFileInfoRecord(GetFileInfoSupport()); }

TEST(Descriptors, DemuxInfoArray) { ExpectDemuxRecord(GetDemuxInfoArray()); }

TEST(Descriptors, SamePointersAndContentOnEveryCall) {
    const FileInfoSupportRecord* file_info = GetFileInfoSupport();
    const DemuxInfoRecord* demux_info = GetDemuxInfoArray();
    // Two elements cover the real record and its zero terminator. The copies are taken before the
    // repeated calls, so a call that rewrote the arrays in place would show up in the memcmp below
    // even though the pointers stayed the same.
    const auto file_copy = std::make_unique<FileInfoSupportRecord[]>(2);
    const auto demux_copy = std::make_unique<DemuxInfoRecord[]>(2);
    std::memcpy(file_copy.get(), file_info, 2 * sizeof(FileInfoSupportRecord));
    std::memcpy(demux_copy.get(), demux_info, 2 * sizeof(DemuxInfoRecord));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(GetFileInfoSupport(), file_info);
        EXPECT_EQ(GetDemuxInfoArray(), demux_info);
    }
    EXPECT_EQ(std::memcmp(file_copy.get(), file_info, 2 * sizeof(FileInfoSupportRecord)), 0);
    EXPECT_EQ(std::memcmp(demux_copy.get(), demux_info, 2 * sizeof(DemuxInfoRecord)), 0);
}

// The shared library a host loads carries the same records.
TEST(Descriptors, TheBuiltPluginHasTheSameRecords) {
    std::string error;
    const auto plugin = rmhost::LoadedPlugin::Load(RMVB_PLUGIN_PATH, &error);
    ASSERT_NE(plugin, nullptr) << error;
    ExpectFileInfoRecord(plugin->file_info());
    ExpectDemuxRecord(plugin->demux_info());
}

}  // namespace
