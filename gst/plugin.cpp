// Registers rmvbdemux above the stock RealMedia demuxer, so that decodebin and playbin
// choose it. GST_PLUGIN_FEATURE_RANK=rmvbdemux:NONE (GStreamer's own variable) lowers it.
#include <gst/gst.h>

#include "gst/rmvb_demux.h"

namespace {

constexpr guint kRank = GST_RANK_PRIMARY + 10;

gboolean PluginInit(GstPlugin* plugin) { return gst_element_register(plugin, "rmvbdemux", kRank, GST_TYPE_RMVB_DEMUX); }

}  // namespace

extern "C" {
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, rmvbdemux,
                  "RealMedia demuxer over the rmvbdemux plug-in, playing on past damage", PluginInit, RMVB_GST_VERSION,
                  "unknown", "rmvb_demux", "unknown")
}
