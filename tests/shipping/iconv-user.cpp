// Links musl's iconv, so that the SBOM's statement on its flaws must flip.
#include <iconv.h>

int main() {
  iconv_t cd = iconv_open("UTF-8", "EUC-KR");
  return cd == reinterpret_cast<iconv_t>(-1);
}
