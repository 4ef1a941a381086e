// rmvb_digest [--plugin PATH] FILE...: for each file, a digest of every host call the plug-in makes and of
// everything it hands the host in a fixed session (description, extra data, a full read,
// per-stream reads, seeks). Two builds that print the same lines behave the same to a host.
#include <cstdio>
#include <iostream>
#include <string>

#include "bench/host_io.h"
#include "bench/plugin_runs.h"

int main(int argc, char** argv) {
    std::string error;
    std::string path = bench::Plugin::BuiltPath();
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--plugin") {
        path = argv[2];
        first = 3;
    }
    const auto plugin = bench::Plugin::Load(path, &error);
    if (!plugin) {
        std::cerr << error << "\n";
        return 1;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        bench::Mapping mapping;
        if (!mapping.Open(argv[i], &error)) {
            std::cerr << error << "\n";
            status = 1;
            continue;
        }
        bench::Digest calls;
        bench::Digest units;
        bench::MapHost host(mapping.bytes(), &calls);
        bench::DemuxTally tally;
        plugin->DigestSession(host.io(), units, tally);
        std::printf("calls=%016llx units=%016llx reads=%llu delivered=%llu bytes=%llu  %s\n",
                    static_cast<unsigned long long>(calls.value()), static_cast<unsigned long long>(units.value()),
                    static_cast<unsigned long long>(host.reads()), static_cast<unsigned long long>(tally.units),
                    static_cast<unsigned long long>(tally.bytes), argv[i]);
    }
    return status;
}
