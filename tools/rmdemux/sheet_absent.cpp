// The sheet command of builds without libavcodec, libswscale and cairo: a note in the help.
#include "tools/rmdemux/sheet_command.h"

#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

SheetCommand::SheetCommand(CLI::App& app) {
    app.footer(app.get_footer() +
               "\n\nThe sheet command (a contact sheet of keyframes as PNG) is not part of this build: it needs "
               "libavcodec, libswscale and cairo.");
}

bool SheetCommand::parsed() const { return false; }

int SheetCommand::Run(const std::string&) const { return kExitFailure; }

}  // namespace rmdemux
