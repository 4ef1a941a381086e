/*
 * Labels a stored codec tag for display by looking it up in a small fixed table. The tag stays in
 * the label whether or not a name is found, so an unknown codec can still be identified.
 */
#include "tools/rmdemux/codec_names.h"

#include <iterator>

#include "rm/fourcc.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

// The name points at a string literal, so entries own nothing and the table can be constexpr.
struct KnownCodec {
    uint32_t tag;
    const char* name;
};

// Tags compare exactly: files write the video tags upper-case and the audio ones lower-case.
constexpr KnownCodec kCodecs[] = {
    {rmvb::FourCC("RV10"), "RealVideo 1.0"},
    {rmvb::FourCC("RV13"), "RealVideo 1.3"},
    {rmvb::FourCC("RV20"), "RealVideo 2.0"},
    {rmvb::FourCC("RV30"), "RealVideo 3.0"},
    {rmvb::FourCC("RV40"), "RealVideo 4.0"},
    {rmvb::FourCC("RV60"), "RealVideo 6.0"},
    {rmvb::FourCC("dnet"), "AC-3"},
    {rmvb::FourCC("cook"), "Cook"},
    {rmvb::FourCC("raac"), "AAC"},
    {rmvb::FourCC("racp"), "HE-AAC"},
    {rmvb::FourCC("sipr"), "ACELP.net"},
    {rmvb::FourCC("atrc"), "ATRAC3"},
    {rmvb::FourCC("28_8"), "RealAudio 28.8"},
    {rmvb::FourCC("lpcJ"), "RealAudio 14.4"},
    {rmvb::FourCC("ralf"), "RealAudio Lossless"},
};

}  // namespace

std::string CodecName(uint32_t stored_tag) {
    const std::string tag = FourCCLabel(stored_tag);
    // The first equal tag wins: "cook" gives "Cook (cook)", while "COOK" matches nothing and comes
    // back alone.
    for (const KnownCodec& codec : kCodecs) {
        if (codec.tag == stored_tag) return std::string(codec.name) + " (" + tag + ")";
    }
    return tag;
}

}  // namespace rmdemux
