// The demuxer plug-in as the element loads it: once per process, after the host
// media-information library has been made global so that the plug-in's imports bind to it.
#ifndef RMVB_GST_PLUGIN_LIBRARY_H
#define RMVB_GST_PLUGIN_LIBRARY_H

#include <string>

#include "host/plugin_loader.h"

namespace rmvbgst {

// The loaded plug-in, or null with the reason in `error`. Loading is tried once; every
// later call gives the same answer.
const rmhost::LoadedPlugin* DemuxerPlugin(std::string* error);

}  // namespace rmvbgst

#endif
