// Interleaved RealAudio packets back into playing order, and the super-block geometry
// read from the codec header the plug-in hands out.
#include "gst/superblock_reorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/realaudio_layout.h"

namespace {

using rmhost::RealAudioLayout;
using rmvbgst::SuperBlockReorder;
using Step = SuperBlockReorder::Step;

// Packet y holds frames "yk" for k = 0.. (two bytes each: y, k).
std::vector<uint8_t> Packet(uint8_t y, uint8_t frames) {
    // Each frame takes two bytes, so Packet(1, 3) is 6 bytes: 1,0, 1,1, 1,2. The pair names the
    // packet and the frame's place in it, which lets a frame be recognised after it has been
    // moved.
    std::vector<uint8_t> bytes(size_t{frames} * 2);
    for (uint8_t k = 0; k < frames; ++k) {
        bytes[size_t{k} * 2] = y;
        bytes[size_t{k} * 2 + 1] = k;
    }
    return bytes;
}

// Builds a layout without any codec header. Both frame length fields get the same value, so the
// tests here do not depend on which of the two the reorder reads.
RealAudioLayout Layout(uint32_t interleaver, uint16_t height, uint16_t frame_size, uint16_t frame) {
    RealAudioLayout layout;
    layout.interleaver = interleaver;
    layout.height = height;
    layout.frame_size = frame_size;
    layout.sub_packet_size = frame;
    layout.coded_frame_size = frame;
    return layout;
}

// The frames of one whole super-block as "yk" texts, in the order handed back.
std::vector<std::string> Order(SuperBlockReorder& reorder, uint8_t height, uint8_t frames) {
    // Feeds one super-block. Only packet 0 is marked as a keyframe, because that is what opens a
    // block, and each packet's time is one more than the last so that block_time() can be traced
    // to a single packet.
    for (uint8_t y = 0; y < height; ++y) {
        const Step step = reorder.Add(Packet(y, frames), 1000 + y, y == 0);
        // With a height of 4, packets 0 to 2 must answer kStored and packet 3 kComplete. The
        // failure is not fatal, so the order is still gathered and shown.
        EXPECT_EQ(step, y + 1 == height ? Step::kComplete : Step::kStored) << "packet " << int{y};
    }
    std::vector<std::string> order;
    // Frames are read only once the last packet is in. The first two bytes identify a frame: bytes
    // 2 and 0 become "20", frame 0 of packet 2.
    for (size_t i = 0; i < reorder.frame_count(); ++i) {
        const auto f = reorder.frame(i);
        order.push_back(std::to_string(f[0]) + std::to_string(f[1]));
    }
    return order;
}

// Each case gives the expected order of a whole block, packet number first, then frame number.
TEST(SuperBlockReorder, PutsFramesIntoPlayingOrder) {
    struct Case {
        const char* name;
        uint32_t interleaver;
        uint8_t height;
        std::vector<std::string> order;
    };
    // Worked for genr with h=4 and k=0: packets 0, 1, 2, 3 go to places 0, 2, 1, 3, so reading by
    // place gives packets 0, 2, 1, 3. For k=1 the same pattern starts at place 4. With h=3,
    // ceil(3/2) is 2, so packet 1 goes to place 2 and packet 2 to place 1.
    const Case cases[] = {
        // genr: frame h*k + ceil(h/2)*(y mod 2) + floor(y/2).
        {"genr h=4", rmhost::kInterleaverGenr, 4, {"00", "20", "10", "30", "01", "21", "11", "31"}},
        {"genr h=3", rmhost::kInterleaverGenr, 3, {"00", "20", "10", "01", "21", "11"}},
        // Int4: frame h*k + y.
        {"Int4 h=3", rmhost::kInterleaverInt4, 3, {"00", "10", "20", "01", "11", "21"}},
    };
    for (const Case& c : cases) {
        // A packet of 4 bytes with frames of 2 matches the two-frame packets that Order() sends;
        // other sizes would be dropped.
        auto reorder = SuperBlockReorder::For(Layout(c.interleaver, c.height, 4, 2));
        ASSERT_TRUE(reorder) << c.name;
        EXPECT_EQ(Order(*reorder, c.height, 2), c.order) << c.name;
        // The block carries the time of its first packet, 1000, not that of the packet that
        // completed it.
        EXPECT_EQ(reorder->block_time(), 1000) << c.name;
    }
}

TEST(SuperBlockReorder, LeavesOutWhatIsNotAWholeSuperBlock) {
    // Two packets of 4 bytes make a block, so one keyframe and one following packet complete it.
    auto reorder = SuperBlockReorder::For(Layout(rmhost::kInterleaverGenr, 2, 4, 2));
    ASSERT_TRUE(reorder);
    // Nothing before the first keyframe; a packet of another size ends the block.
    EXPECT_EQ(reorder->Add(Packet(1, 2), 0, false), Step::kDropped);
    // The keyframe opens a block, then a packet of 6 bytes instead of 4 throws it away. The next
    // packet has the right size but is dropped too, since gathering waits for another keyframe.
    EXPECT_EQ(reorder->Add(Packet(0, 2), 0, true), Step::kStored);
    EXPECT_EQ(reorder->Add(Packet(1, 3), 0, false), Step::kDropped);
    EXPECT_EQ(reorder->Add(Packet(1, 2), 0, false), Step::kDropped);
    // A keyframe in the middle starts again; Reset forgets the block being gathered.
    EXPECT_EQ(reorder->Add(Packet(0, 2), 5, true), Step::kStored);
    // The block begun at time 5 is abandoned for the one begun at 7, so a single further packet
    // completes it and block_time() is 7.
    EXPECT_EQ(reorder->Add(Packet(0, 2), 7, true), Step::kStored);
    EXPECT_EQ(reorder->Add(Packet(1, 2), 8, false), Step::kComplete);
    EXPECT_EQ(reorder->block_time(), 7);
    EXPECT_EQ(reorder->Add(Packet(0, 2), 9, true), Step::kStored);
    // Without the Reset the next packet would complete the block opened at time 9.
    reorder->Reset();
    EXPECT_EQ(reorder->Add(Packet(1, 2), 9, false), Step::kDropped);
}

TEST(SuperBlockReorder, RefusesGeometriesThatDoNotDivide) {
    // Each call departs from a usable geometry in one way: an interleaver that is not reordered
    // here, no packets, an empty frame, and 5 bytes that frames of 2 do not divide. In the last
    // one the frame of 1 byte does divide, but the block would need 65535 * 65535 = 4,294,836,225
    // bytes.
    EXPECT_FALSE(SuperBlockReorder::For(Layout(rmhost::kInterleaverInt0, 4, 4, 2)));
    EXPECT_FALSE(SuperBlockReorder::For(Layout(rmhost::kInterleaverGenr, 0, 4, 2)));
    EXPECT_FALSE(SuperBlockReorder::For(Layout(rmhost::kInterleaverGenr, 4, 4, 0)));
    EXPECT_FALSE(SuperBlockReorder::For(Layout(rmhost::kInterleaverGenr, 4, 5, 2)));
    EXPECT_FALSE(SuperBlockReorder::For(Layout(rmhost::kInterleaverGenr, 65535, 65535, 1)));
}

// The codec headers of the RealProducer cook sample (version 5) and of a 1997 dnet stream
// (version 4).
const std::vector<uint8_t> kCookVersion5 = {
    0x2e, 0x72, 0x61, 0xfd, 0x00, 0x05, 0x00, 0x00, 0x2e, 0x72, 0x61, 0x35, 0x00, 0x00, 0x00, 0x10, 0x00, 0x05, 0x00,
    0x00, 0x00, 0x4e, 0x00, 0x17, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0b, 0xfe, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x02, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0xac, 0x44, 0x00, 0x00, 0xac, 0x44, 0x00,
    0x00, 0x00, 0x10, 0x00, 0x02, 0x67, 0x65, 0x6e, 0x72, 0x63, 0x6f, 0x6f, 0x6b, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x10, 0x01, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x04};
const std::vector<uint8_t> kDnetVersion4 = {
    0x2e, 0x72, 0x61, 0xfd, 0x00, 0x04, 0x00, 0x00, 0x2e, 0x72, 0x61, 0x34, 0x00, 0x7a, 0x82, 0x00, 0x00, 0x04, 0x00,
    0x00, 0x00, 0x39, 0x00, 0x03, 0x00, 0x00, 0x01, 0xe0, 0x00, 0x00, 0x3d, 0xe0, 0x00, 0x02, 0x49, 0xf0, 0x00, 0x02,
    0x49, 0xf0, 0x00, 0x01, 0x01, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x1f, 0x40, 0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x04,
    0x49, 0x6e, 0x74, 0x30, 0x04, 0x64, 0x6e, 0x65, 0x74, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(RealAudioLayout, ReadsBothRecordVersions) {
    const auto cook = rmhost::ReadRealAudioLayout(kCookVersion5);
    ASSERT_TRUE(cook);
    EXPECT_EQ(cook->version, 5);
    EXPECT_EQ(cook->flavor, 23);
    EXPECT_EQ(cook->coded_frame_size, 640u);
    EXPECT_EQ(cook->height, 16);
    EXPECT_EQ(cook->frame_size, 640);
    // These sizes divide: 640 / 128 = 5 pieces per packet, and 16 packets make a block of 10240
    // bytes.
    EXPECT_EQ(cook->sub_packet_size, 128);
    EXPECT_EQ(cook->sample_rate, 44100);
    EXPECT_EQ(cook->sample_size, 16);
    EXPECT_EQ(cook->channels, 2);
    EXPECT_EQ(cook->interleaver, rmhost::kInterleaverGenr);
    EXPECT_EQ(cook->codec, rmvb::FourCC("cook"));
    // The codec data ends exactly at the end of the record: 78 + 16 = 94 bytes.
    EXPECT_EQ(cook->codec_data_offset, 78u);
    EXPECT_EQ(cook->codec_data_size, 16u);

    const auto dnet = rmhost::ReadRealAudioLayout(kDnetVersion4);
    ASSERT_TRUE(dnet);
    EXPECT_EQ(dnet->version, 4);
    EXPECT_EQ(dnet->flavor, 3);
    EXPECT_EQ(dnet->height, 1);
    EXPECT_EQ(dnet->frame_size, 0x1e0);
    EXPECT_EQ(dnet->sample_rate, 8000);
    EXPECT_EQ(dnet->channels, 2);
    // Reading the layout succeeds for this interleaver although SuperBlockReorder::For refuses it;
    // whether a stream needs reordering is decided apart from parsing.
    EXPECT_EQ(dnet->interleaver, rmhost::kInterleaverInt0);
    EXPECT_EQ(dnet->codec, rmvb::FourCC("dnet"));
    EXPECT_EQ(dnet->codec_data_size, 0u);
}

TEST(RealAudioLayout, RefusesShortOrForeignRecordsAndOverlongCodecData) {
    // The records are 94 and 73 bytes long, so each cut falls inside both, and the reader has to
    // check the length it was given before it takes a field.
    for (const auto* record : {&kCookVersion5, &kDnetVersion4}) {
        for (size_t cut : {size_t{0}, size_t{40}, size_t{55}}) {
            EXPECT_FALSE(rmhost::ReadRealAudioLayout(std::span(record->data(), cut))) << cut;
        }
    }
    // Only the version byte changes, so the refusal comes from the version and not from the
    // length.
    std::vector<uint8_t> version3 = kDnetVersion4;
    version3[5] = 3;
    EXPECT_FALSE(rmhost::ReadRealAudioLayout(version3));
    // A codec data length past the record's end gives no codec data, not a read past it.
    std::vector<uint8_t> overlong = kCookVersion5;
    // The length becomes 17, and 78 + 17 = 95 is one byte more than the record has. The layout
    // itself is still returned, only without codec data.
    overlong[77] = 0x11;
    const auto layout = rmhost::ReadRealAudioLayout(overlong);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->codec_data_size, 0u);
    // A version 4 text running past the end.
    std::vector<uint8_t> text = kDnetVersion4;
    // This text would need 200 bytes after offset 61 in a record of 73. Unlike overlong codec
    // data, this refuses the whole record.
    text[61] = 200;
    EXPECT_FALSE(rmhost::ReadRealAudioLayout(text));
}

}  // namespace
