// The filter's job run in-process by a fuzz target, the way CUPS runs the
// program: a private temporary directory, the imaging library loaded once
// from the build tree with the colour data of the build, the raster read
// from memory through libcups, standard output and error captured per job.
// Every accepted page and every refused one is checked (see RunCheckedJob).
#ifndef JOMVP_FUZZ_FILTER_JOB_HOST_H
#define JOMVP_FUZZ_FILTER_JOB_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzhost {

// Once per process: the private directories, the environment (TMPDIR,
// JOMVP_ROOT, no DEVICE_URI or SOFTWARE) and the library. Aborts when the
// library cannot be loaded.
void PrepareFilterHost();

// The PPD at path is parsed by the first job that reads it and kept open for
// every later job of the process: for a host whose jobs all read one PPD that
// does not change (each job marks its defaults before its options, so no
// choice an earlier job marked stays marked).
void KeepPpdOpen(const std::string& path);

// The temporary directory of the jobs.
const std::string& HostTmpDir();

struct JobResult {
    int status = -1;
    std::string err;  // standard error of the job
    std::string out;  // standard output of the job
    int pagesRead = 0;  // "PAGE: " lines
    int pagesBegun = 0;  // pages whose set-up the flow accepted
};

// Runs one job of the raster bytes with the option string (argument 5) and
// the PPD at ppdPath, then checks what the filter did and aborts on a
// violation:
// - every accepted page stays within the page bounds of its header
//   (resolution, paper side, width a multiple of 512 covering the paper,
//   plane data and line buffers) and gets all its lines, in order;
// - a job that ends normally read no page it did not set up, wrote no
//   "ERROR:" line and wrote a well-formed print stream;
// - a job that fails says why in an "ERROR:" line and refused at most the
//   last page it read.
JobResult RunCheckedJob(const std::string& options, const std::string& ppdPath, const uint8_t* raster,
                        size_t size);

}  // namespace fuzzhost

#endif
