// The remux command of builds without libebml and libmatroska: a note in the help.
#include "tools/rmdemux/remux_command.h"

#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

RemuxCommand::RemuxCommand(CLI::App& app) {
    app.footer(app.get_footer() +
               "\n\nThe remux command (RealMedia to Matroska) is not part of this build: it needs libebml and "
               "libmatroska.");
}

bool RemuxCommand::parsed() const { return false; }

int RemuxCommand::Run(const std::string&) const { return kExitFailure; }

}  // namespace rmdemux
