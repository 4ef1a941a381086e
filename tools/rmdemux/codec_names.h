// Names people know for the codec tags RealMedia files carry.
#ifndef RMDEMUX_CODEC_NAMES_H
#define RMDEMUX_CODEC_NAMES_H

#include <cstdint>
#include <string>

namespace rmdemux {

// "RealVideo 4.0 (RV40)", "AC-3 (dnet)": the codec's name with the tag as stored; the
// tag alone (escaped as FourCCText does) for a tag the table does not know.
std::string CodecName(uint32_t stored_tag);

}  // namespace rmdemux

#endif
