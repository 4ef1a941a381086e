// The rmvbdemux element: RealMedia in from a pull-mode sink pad, one source pad per
// stream the plug-in describes, the units through the plug-in's binary interface.
#ifndef RMVB_GST_RMVB_DEMUX_H
#define RMVB_GST_RMVB_DEMUX_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_RMVB_DEMUX (gst_rmvb_demux_get_type())
G_DECLARE_FINAL_TYPE(GstRmvbDemux, gst_rmvb_demux, GST, RMVB_DEMUX, GstElement)

G_END_DECLS

#endif
