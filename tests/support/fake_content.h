// A page-content step of the tests' own for the filter's job flow: it reports
// what it is given on standard error and gives every page planes of its own,
// so that the pages of a job are told apart by their lengths and first bytes.
// Header only: it is built with the filter's code, into the filter suites.
#ifndef JOMVP_TEST_FAKE_CONTENT_H
#define JOMVP_TEST_FAKE_CONTENT_H

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "page_content.h"

namespace jomvptest {

// Plane p of page n is PlaneBytes(n) + p bytes (n + 1 + p unless big planes
// are asked for), its first byte n mod 256 and the others 'a' + p. Begin
// writes "content: page N rotated R spool files S width W height H colour C
// media M" (S: the spool files in TMPDIR at that time), Finish "content:
// finished page N after L lines", and a line out of its slot or order
// "content: line L out of order". With readLines it also takes the lines in
// place when the flow hands them so, reads every byte of every line, and
// Finish writes "content: page N lines hash H in place P" (H: FNV-1a of the
// page's line bytes).
struct FakeContent {
    int failBeginOnPage = 0;    // refuse this page with status 255, no message
    int raiseSignal = 0;        // raised on every line of raiseOnPage (0: of every page)
    int raiseOnPage = 0;
    bool alarmInCompress = false;
    bool failCompress = false;  // status 1 with "ERROR: test compression failed"
    bool allPlanes = false;     // four planes also on gray pages
    bool wrongTotal = false;    // leave a wrong total in the record
    size_t bigPlanesFrom = 0;   // pages from this number on get big planes
    size_t bigPlaneBytes = 0;
    bool readLines = false;
    bool offerInPlace = true;  // with readLines: whether linesDone is given
    // The file cut to cutBytes bytes when line cutLine of page cutPage is
    // given (cutPage 0: never).
    std::string cutPath;
    int cutPage = 0;
    uint32_t cutLine = 0;
    off_t cutBytes = 0;

    int page = 0;
    bool colour = false;
    uint32_t lines = 0;
    uint32_t lineBytes = 0;
    bool inPlace = false;
    uint64_t hash = 0;
    std::string planes[4];

    size_t PlaneBytes(int n) const
    {
        if (bigPlanesFrom && static_cast<size_t>(n) >= bigPlanesFrom)
            return bigPlaneBytes;
        return static_cast<size_t>(n) + 1;
    }

    zosl::PageContent Ops()
    {
        return zosl::PageContent{this,    Begin,   Line,    Finish,  Compress, Release,
                                 nullptr, nullptr, nullptr, nullptr, readLines && offerInPlace ? LinesDone : nullptr};
    }

    static int SpoolFiles()
    {
        int count = 0;
        const char* tmp = getenv("TMPDIR");
        if (DIR* d = tmp ? opendir(tmp) : nullptr) {
            // The spool files' names, "tmp-collate-<page>-XXXXXX" and "tmp-<page>-XXXXXX".
            while (dirent* e = readdir(d))
                count += strncmp(e->d_name, "tmp-", 4) == 0 && strlen(e->d_name) > 11 ? 1 : 0;
            closedir(d);
        }
        return count;
    }

    static int Begin(void* self, const zosl::PageSetup& setup, const char**)
    {
        auto* c = static_cast<FakeContent*>(self);
        if (setup.pageNumber == c->failBeginOnPage)
            return 255;
        c->page = setup.pageNumber;
        c->colour = setup.colour;
        c->lines = 0;
        c->lineBytes = setup.header->cupsBytesPerLine;
        c->inPlace = setup.linesInPlace;
        c->hash = 14695981039346656037ull;
        fprintf(stderr, "content: page %d rotated %d spool files %d width %u height %u colour %d media %u\n",
                setup.pageNumber, setup.rotated ? 1 : 0, SpoolFiles(), setup.geometry->width, setup.geometry->height,
                setup.colour ? 1 : 0, setup.header->cupsMediaType);
        return 0;
    }

    static void Line(void* self, int slot, const uint8_t* line, uint32_t lineNumber)
    {
        auto* c = static_cast<FakeContent*>(self);
        if (c->cutPage == c->page && c->cutLine == lineNumber)
            truncate(c->cutPath.c_str(), c->cutBytes);
        if (c->readLines) {
            for (uint32_t i = 0; i < c->lineBytes; ++i)
                c->hash = (c->hash ^ line[i]) * 1099511628211ull;
        }
        if (static_cast<uint32_t>(slot) != lineNumber % 4 || lineNumber != c->lines)
            fprintf(stderr, "content: line %u out of order\n", lineNumber);
        c->lines += 1;
        if (c->raiseSignal && (c->raiseOnPage == 0 || c->raiseOnPage == c->page))
            raise(c->raiseSignal);
    }

    static void Finish(void* self)
    {
        auto* c = static_cast<FakeContent*>(self);
        fprintf(stderr, "content: finished page %d after %u lines\n", c->page, c->lines);
        if (c->readLines)
            fprintf(stderr, "content: page %d lines hash %016llx in place %d\n", c->page,
                    static_cast<unsigned long long>(c->hash), c->inPlace ? 1 : 0);
    }

    // Every line is taken as it is given.
    static uint32_t LinesDone(void* self) { return static_cast<FakeContent*>(self)->lines; }

    static int Compress(void* self, zosl::ZoslPageHeader* record, const uint8_t* out[4], const char** error)
    {
        auto* c = static_cast<FakeContent*>(self);
        if (c->alarmInCompress)
            raise(SIGALRM);
        if (c->failCompress) {
            *error = "ERROR: test compression failed\n";
            return 1;
        }
        record->totalSize = 0;
        for (int p = 0; p < 4; ++p) {
            record->planeLength[p] = 0;
            if (p > 0 && !c->colour && !c->allPlanes)
                continue;
            c->planes[p] = std::string(c->PlaneBytes(c->page) + static_cast<size_t>(p), static_cast<char>('a' + p));
            c->planes[p][0] = static_cast<char>(c->page & 0xFF);
            out[p] = reinterpret_cast<const uint8_t*>(c->planes[p].data());
            record->planeLength[p] = static_cast<uint32_t>(c->planes[p].size());
            record->totalSize += record->planeLength[p];
        }
        if (c->wrongTotal)
            record->totalSize = 12345;
        return 0;
    }

    static void Release(void*) {}
};

}  // namespace jomvptest

#endif
