/*
 * Fixed paths of the system and the safe opening of files in shared
 * temporary directories. Compiled into the library and the filter.
 *
 * Temporary, log, dump and spool files live in $TMPDIR when it is set and not
 * empty, else in /tmp. Every other fixed absolute path is prefixed with
 * $JOMVP_ROOT when that is set (tests run against a private tree); unset, the
 * paths are exactly the ones written here.
 */
#ifndef JOMVP_FIXED_PATHS_H
#define JOMVP_FIXED_PATHS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Library files the filter loads, first that opens wins. */
#define JOMVP_LIBRARY_PATH "/usr/lib/jomvp1kern.so"
#define JOMVP_LIBRARY_PATH_ALT "/usr/lib/jomvp3kern.so"
/* Directory of the library's settings file and fallback tables. */
#define JOMVP_LIB_DIR "/usr/lib/"
/* The library's optional settings file, in JOMVP_LIB_DIR. */
#define JOMVP_SETTINGS_FILE "SolvaneTempSetting.txt"

/* The colour data directory the filter names, its table-set directory and the
 * two models' data file sets in it (the filter's HTPath values). The build and
 * the scripts read the first four names from here. */
#define JOMVP_DATA_DIR "/usr/share/cups/Velmora"
#define JOMVP_DLUT_SUBDIR "dlut"
#define JOMVP_SET_3M "jomvp3m"
#define JOMVP_SET_1M "jomvp1m"
#define JOMVP_DATA_SET(set) JOMVP_DATA_DIR "/" JOMVP_DLUT_SUBDIR "/" set

/* Colour data names: the suffix that makes the combined table file from the
 * HTPath base name, the screen-table file, the light-ink table (appended to
 * HTPath) and the ICC profile directory used without one. */
#define JOMVP_COMBINED_TABLE_SUFFIX "lut.dat"
#define JOMVP_SCREEN_TABLE "Screen.dat"
#define JOMVP_LIGHT_INK_TABLE "L_cm257.LUT"
#define JOMVP_PROFILE_DIR "../Profile/"

/* Library logs and raw dumps, in the temporary directory, and the monitor
 * output's dump, in the current directory. */
#define JOMVP_TIME_LOG "TimeInfo.txt"
#define JOMVP_TRC_LOG "TrcInfo.txt"
#define JOMVP_INPUT_DUMP "TimeInfo0.raw"
#define JOMVP_TAG_DUMP "TimeInfo1.raw"
#define JOMVP_OUTPUT_DUMP "TimeInfo2.raw"
#define JOMVP_MONITOR_DUMP "print.raw"

/* Filter files in the temporary directory: the settings log, the duplex
 * log, the start-up file template and the spool file prefixes. */
#define JOMVP_SETTINGS_LOG "QZLog.txt"
#define JOMVP_DUPLEX_LOG "DupLog.txt"
#define JOMVP_STARTUP_TEMPLATE "tmp-XXXXXX"
#define JOMVP_COLLATE_SPOOL_PREFIX "tmp-collate"
#define JOMVP_DUPLEX_SPOOL_PREFIX "tmp"

/* Directory for temporary files: $TMPDIR if set and not empty, else "/tmp". */
const char* jomvp_tmpdir(void);

/* Writes "<tmpdir>/<name>" into buf. Returns 0, or -1 when it does not fit. */
int jomvp_tmp_path(char* buf, size_t size, const char* name);

/* Writes $JOMVP_ROOT followed by the absolute path into buf (just the path when
 * JOMVP_ROOT is unset or empty). Returns 0, or -1 when it does not fit. */
int jomvp_root_path(char* buf, size_t size, const char* absolute);

/* Opens a file in a shared temporary directory: O_NOFOLLOW | O_CLOEXEC,
 * without blocking (a FIFO at the name cannot stall the open), created with
 * mode 0600, used only when it is a regular file owned by this process's user
 * with a single link (a hard link at a fixed name is not written through).
 * flags are the open(2) access and creation flags (O_WRONLY|O_CREAT|O_APPEND,
 * O_RDWR|O_CREAT|O_TRUNC, ...). Returns the descriptor (blocking again) or -1.
 * O_TRUNC is applied only after the checks passed. */
int jomvp_open_tmp(const char* path, int flags);

/* The same as a stdio stream; mode is "a", "w", "ab", "wb", "r+" or "rb". */
FILE* jomvp_fopen_tmp(const char* path, const char* mode);

/* Opens a data file (table, settings file) for reading: without blocking, so
 * that a FIFO at its name cannot stall the caller, and only when it is a
 * regular file; *size (when not null) receives its size, which is all a
 * reader may take from it. Returns the stream ("rb") or null. */
FILE* jomvp_fopen_data(const char* path, uint64_t* size);

/* Creates a unique file from a template ending in "XXXXXX" (mkstemp) with
 * O_CLOEXEC and mode 0600. Returns the descriptor or -1. */
int jomvp_mkstemp(char* templ);

#ifdef __cplusplus
}
#endif

#endif
