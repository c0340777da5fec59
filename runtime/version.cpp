// The library's version, from the header generated out of the project's
// version, so the text and the macros cannot disagree.
#include <zorvik.h>

#define ZRT_TEXT_OF(x) #x
#define ZRT_TEXT(x) ZRT_TEXT_OF(x)

extern "C" ZORVIK_API const char *zorvik_version(void) noexcept {
  return ZRT_TEXT(ZORVIK_VERSION_MAJOR) "." ZRT_TEXT(ZORVIK_VERSION_MINOR) "." ZRT_TEXT(
      ZORVIK_VERSION_PATCH);
}
