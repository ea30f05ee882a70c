// How the tools' libjpeg calls end on trouble. libjpeg reports errors through error_exit and
// warnings through emit_message(-1); a warning means corrupt or truncated data, which must not
// become a silently damaged output (or a thumbnail made from a half-read picture), so both end
// the current call: they jump back to the caller's setjmp(errors.jump) with the message kept.
#pragma once

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>

namespace ocu_tools {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

inline void jpegEmitMessage(j_common_ptr c, int level) {
  if (level < 0) jpegErrorExit(c);
}

// Call before jpeg_create_*: the object's err then points at e.pub.
inline void installJpegErrors(JpegErrors& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = jpegErrorExit;
  e.pub.emit_message = jpegEmitMessage;
  e.message[0] = '\0';
}

}  // namespace ocu_tools
