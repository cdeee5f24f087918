// Shared by the fuzz targets of the library's data files: a private directory
// for the process (TMPDIR and JOMVP_ROOT point at it), the input written to a
// file there, and small jobs run through the job interface as a host runs them.
#ifndef JOMVP_FILE_FUZZ_ENV_H
#define JOMVP_FILE_FUZZ_ENV_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kmvcms.h"

namespace fuzzenv {

// The private directory (with a trailing '/'), made on first use and removed at exit.
const std::string& Dir();

// Replaces the file with the input; false when it cannot be written.
bool WriteInput(const std::string& path, const uint8_t* data, size_t size);

// Removes the library logs and dumps now and then, so that a long run does not fill the disk.
void TrimLogs();

// Byte i of the input, 0 past its end. The targets take their job parameters
// from the first bytes of the table files, which the library does not read.
inline uint8_t Param(const uint8_t* data, size_t size, size_t i) { return i < size ? data[i] : 0; }

// Settings of a small job (16 pixels a line) whose output lines are dropped.
HTSettings JobSettings(uint32_t method, uint8_t colorIn, uint8_t colorOut, const char* path);

// The screening parameters of a job from input bytes 4 to 7: halftone bits,
// output levels, plane layout, one byte per pixel, screen type.
void ScreeningFromInput(HTSettings& settings, const uint8_t* data, size_t size);

// The twelve density steps a host passes to UpdateScreenTonerTRC, from input
// bytes 8 to 19, and that call with toner save when input byte 7 asks for it.
void DensityFromInput(int job, const uint8_t* data, size_t size);

// InitKMVCMS, toner save (0: none), CreateKMVCMS, afterCreate (when given),
// `lines` lines of varied pixels with varied object tags, EndKMVCMS. Returns
// CreateKMVCMS's result, or InitKMVCMS's when that failed.
int RunJob(HTSettings& settings, int tonerSave, int lines, const std::function<void(int job)>& afterCreate = {});

} // namespace fuzzenv

#endif
