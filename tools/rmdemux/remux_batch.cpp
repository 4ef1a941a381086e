/*
 * Turns the options of a batch remux into a list of FileJob records and carries that list through
 * every stage. RunRemuxBatch first rejects unusable paths, then expands the inputs, gives each
 * file an output base and settles name clashes before RunJobs fills in the outcomes. The summary,
 * the report and the exit status are all drawn from the same finished list. A job marked done
 * early, because its input could not be used or its output name is taken, stays in the list as a
 * failure.
 */
#include "tools/rmdemux/remux_batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "tools/rmdemux/remux_processes.h"
#include "tools/rmdemux/remux_summary.h"
#include "tools/rmdemux/report_json.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace fs = std::filesystem;

namespace {

// No more processes than files, and at least one: 3 files on 8 cores give 3, 10 files with -j 4
// give 4. An unknown core count falls back to 1, which also keeps the upper bound of the clamp
// from dropping below its lower one.
uint32_t JobCount(const RemuxOptions& options, size_t files) {
    uint32_t jobs = options.jobs;
    if (jobs == 0) {
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        jobs = cores > 0 ? static_cast<uint32_t>(std::min<long>(cores, 1024)) : 1;
    }
    return static_cast<uint32_t>(std::clamp<size_t>(files, 1, jobs));
}

// Runs the jobs not yet done, `parallel` at once.// Outputs of two inputs that would have one name: both take their
// input's full name
// ("a.rm.mkv", "a.rmvb.mkv"); where even that is taken, the later input fails.
void SeparateOutputs(std::vector<FileJob>& jobs) {
    // Counted in full before any renaming, so that both sides of a clash change: "a.rm" and
    // "a.rmvb" both start as "a", counted twice, and become "a.rm" and "a.rmvb".
    std::map<fs::path, size_t> uses;
    for (const FileJob& job : jobs) {
        if (!job.done) ++uses[job.output_base];
    }
    for (FileJob& job : jobs) {
        if (!job.done && uses[job.output_base] > 1) {
            job.output_base = job.output_base.parent_path() / fs::path(job.input.path).filename();
        }
    }
    // Names can still meet here, as when two inputs with the same file name go to one directory.
    // The first in list order keeps the name.
    std::map<fs::path, const FileJob*> owner;
    for (FileJob& job : jobs) {
        if (job.done) continue;
        const auto [it, fresh] = owner.emplace(job.output_base, &job);
        if (fresh) continue;
        job.done = true;
        job.outcome = Outcome::kFailed;
        job.status = kExitFailure;
        job.error = "its output would be the same as that of " + it->second->input.path;
    }
}
// A path that does not exist passes: the child processes create the output directories.
void CheckDirectoryOption(const std::string& path, const char* what) {
    struct stat status {};
    if (!path.empty() && ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        throw ToolError(kExitUsage, std::string("rmdemux remux: ") + what + " " + path + ": " + std::strerror(ENOTDIR));
    }
}
}  // namespace

// The names are indexed by the enum's value, so their order must follow the declaration of
// Outcome.
const char* OutcomeName(Outcome outcome) {
    static constexpr const char* kNames[] = {"ok", "partial", "failed", "skipped"};
    return kNames[static_cast<size_t>(outcome)];
}

fs::path OutputBase(const InputFile& input, const std::string& out_dir) {
    const fs::path path(input.path);
    const fs::path stem = path.stem();
    if (out_dir.empty()) return path.parent_path() / stem;
    return fs::path(out_dir) / input.relative_dir / stem;
}

int RunRemuxBatch(const RemuxOptions& options, const std::string& plugin) {
    CheckDirectoryOption(options.out_dir, "--out-dir");
    if (!options.report.empty()) {
        struct stat status {};
        if (::stat(options.report.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            throw ToolError(kExitUsage, "rmdemux remux: --report " + options.report + ": " + std::strerror(EISDIR));
        }
    }
    std::vector<FileJob> jobs;
    for (InputFile& input : ExpandInputs(options.files, options.recursive)) {
        FileJob job;
        job.output_base = OutputBase(input, options.out_dir);
        struct stat status {};
        // Anything but a regular file keeps size 0 and so adds nothing to the progress total.
        if (::stat(input.path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) job.size = status.st_size;
        if (!input.error.empty()) {
            // Done before it starts: no process is run for it, but its failure still counts in the
            // exit status.
            job.done = true;
            job.status = kExitFailure;
            job.error = input.error;
        }
        job.input = std::move(input);
        jobs.push_back(std::move(job));
    }
    if (jobs.empty())
        throw ToolError(kExitFailure, "rmdemux remux: no RealMedia files (.rm, .rmvb, .rv, .ra) were found");
    SeparateOutputs(jobs);
    RunJobs(jobs, options, plugin, JobCount(options, jobs.size()));
    PrintSummary(jobs);

    int status = kExitOk;
    for (const FileJob& job : jobs) status = std::max(status, job.status);
    if (!options.report.empty()) {
        report_json::FilesDocument document;
        std::vector<std::string> inputs;
        for (const FileJob& job : jobs) {
            document.Add(ReportEntry(job));
            inputs.push_back(job.input.path);
        }
        report_json::WriteReport(options.report, document, inputs);
    }
    return status;
}

}  // namespace rmdemux
