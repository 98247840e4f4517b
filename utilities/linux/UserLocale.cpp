#include "utilities/linux/UserLocale.h"

#include <initializer_list>

namespace {

class OwnedLocale {
 public:
  OwnedLocale() {
    locale_ = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (locale_ == static_cast<locale_t>(nullptr)) {
      locale_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
    // Category by category, so that one that names a missing locale keeps its fallback alone. A failed
    // newlocale leaves its base as it was.
    for (const int mask : {LC_CTYPE_MASK, LC_COLLATE_MASK, LC_TIME_MASK}) {
      const locale_t user = newlocale(mask, "", locale_);
      if (user != static_cast<locale_t>(nullptr)) locale_ = user;
    }
  }
  ~OwnedLocale() {
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  OwnedLocale(const OwnedLocale&) = delete;
  OwnedLocale& operator=(const OwnedLocale&) = delete;
  locale_t Get() const { return locale_; }

 private:
  locale_t locale_;
};

}  // namespace

locale_t UserLocale() {
  static const OwnedLocale user;
  return user.Get();
}
