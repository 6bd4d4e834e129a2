// For the tests outside this folder that need the scanning library to fail, without its header.
#pragma once

namespace ivl {

// While it lives, every scratch the scanning library allocates fails, so each scan of the
// prefilter does on a thread that has none yet.
class ScannerScratchFails {
 public:
  ScannerScratchFails();
  ~ScannerScratchFails();
  ScannerScratchFails(const ScannerScratchFails&) = delete;
  ScannerScratchFails& operator=(const ScannerScratchFails&) = delete;
};

}  // namespace ivl
