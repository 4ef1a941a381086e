/*
 * Gathers a file's description, codec data and units in two passes over one open source. The probe
 * fills the stream list; then, after a rewind, a plug-in session adds the rest. The probe has to
 * come first, because codec data is asked for by the stream numbers it found. The two lookups
 * return pointers into the file record's own vectors, which dangle once those vectors change.
 */
#include "tests/conformance/plugin_side.h"

#include "host/file_io.h"
#include "host/media_info.h"

namespace conformance {

std::string FourCCText(uint32_t fourcc) {
    std::string text;
    // Lowest byte first, so 0x30335652 reads RV30. Zero bytes are kept: the text has four
    // characters for every input.
    for (int i = 0; i < 4; ++i) text += static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    return text;
}

const OurStream* OurFile::Stream(uint32_t number) const {
    for (const OurStream& stream : streams) {
        if (stream.number == number) return &stream;
    }
    return nullptr;
}

std::vector<const rmtest::Unit*> OurFile::UnitsOf(uint32_t number) const {
    std::vector<const rmtest::Unit*> of;
    for (const rmtest::Unit& unit : units) {
        if (unit.stream_number == number) of.push_back(&unit);
    }
    return of;
}

namespace {

OurStream FromInfo(const StreamInfo& info, bool video) {
    OurStream stream;
    stream.video = video;
    stream.number = info.stream_number;
    stream.fourcc = info.fourcc;
    stream.fourcc_text = FourCCText(info.fourcc);
    stream.duration = info.duration;
    // The fields of the other kind keep their zero defaults.
    if (video) {
        stream.width = info.width;
        stream.height = info.height;
        stream.frame_rate = info.frame_rate;
    } else {
        stream.sample_rate = info.sample_rate;
        stream.channels = info.channels;
    }
    return stream;
}

}  // namespace

bool ReadWithPlugin(const std::string& path, OurFile& out, std::string* error) {
    // Drops the results of an earlier call. A failed rewind further down still leaves the
    // description filled in.
    out = OurFile{};
    rmhost::FileSource source;
    if (!source.Open(path, error)) return false;
    {
        MediaFileInfo* info = rmtest::PluginProbe()(source.io());
        if (info == nullptr || info->program == nullptr) {
            if (error) *error = "the probe refused " + path;
            MFIRelease(info);
            return false;
        }
        out.duration = info->duration;
        const ProgramInfo& program = *info->program;
        for (int32_t i = 0; i < program.stream_count_a; ++i) {
            out.streams.push_back(FromInfo(program.streams_a[i], true));
        }
        for (int32_t i = 0; i < program.stream_count_b; ++i) {
            out.streams.push_back(FromInfo(program.streams_b[i], false));
        }
        // FromInfo copied plain values, so nothing in `out` refers to the record released here.
        MFIRelease(info);
    }
    // The probe read through this same source, so the session needs it back at byte 0.
    if (source.Seek(0, 0) != 0) {
        if (error) *error = "cannot rewind " + path;
        return false;
    }
    rmtest::PluginSession session(source);
    for (OurStream& stream : out.streams) stream.has_extra = session.ExtraDataBytes(stream.number, stream.extra);
    out.units = session.ReadAll();
    return true;
}

}  // namespace conformance
