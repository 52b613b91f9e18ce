// The plain C face of the media plugin (libcorvane_media.so): PDF text and
// WebP decoding, kept out of the program so their libraries are mapped only
// when a document or image needs them. Shared by the plugin and its loader;
// C types only, so the two sides never depend on each other's C++ runtime
// layout. Thread rules are the libraries': the loader serialises PDF work.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever a function's meaning or the table's layout changes; the
// loader refuses a plugin of another version.
#define CORVANE_MEDIA_ABI_VERSION 1u

typedef struct corvane_media_pdf corvane_media_pdf;

enum corvane_media_pdf_status {
  CORVANE_MEDIA_PDF_OK = 0,
  CORVANE_MEDIA_PDF_DAMAGED = 1,  // not parsed: damaged or not a PDF
  CORVANE_MEDIA_PDF_LOCKED = 2,   // needs a password
};

// Receives the PDF library's complaints about broken files (UTF-8 or not).
typedef void (*corvane_media_log_fn)(const char* text, size_t size);

struct corvane_media_api {
  uint32_t version;

  void (*pdf_set_log)(corvane_media_log_fn log);
  // `*doc` is set only when the answer is CORVANE_MEDIA_PDF_OK; `size` is at
  // most INT_MAX.
  int (*pdf_open)(const char* data, size_t size, corvane_media_pdf** doc);
  int (*pdf_pages)(const corvane_media_pdf* doc);
  // The page's text as the library gives it (meant to be UTF-8), in a
  // buffer freed with free_buffer; 0 on success, -1 when the page cannot
  // be read.
  int (*pdf_page_text)(const corvane_media_pdf* doc, int index, char** text, size_t* size);
  void (*pdf_close)(corvane_media_pdf* doc);
  void (*free_buffer)(void* buffer);

  // A VP8StatusCode; the fields are set when it is 0 (VP8_STATUS_OK).
  int (*webp_features)(const uint8_t* data, size_t size, int* width, int* height, int* has_alpha, int* has_animation);
  // Decodes into `out` (rows of `stride` bytes, RGBA when `rgba` is
  // non-zero, else RGB); 1 on success, 0 on failure.
  int (*webp_decode_into)(const uint8_t* data, size_t size, int rgba, uint8_t* out, size_t out_size, int stride);
};

// The one exported symbol.
#define CORVANE_MEDIA_ENTRY "corvane_media_api_v1"
const struct corvane_media_api* corvane_media_api_v1(void);

#ifdef __cplusplus
}
#endif
