/*
 * The controllers' built-in Chinese texts: the batch settings' markers, the
 * portal pages' labels, the default ad's texts. apmgrd holds them in UTF-8;
 * the cloud edition holds them in GB2312 and turns each one into UTF-8 with
 * libmxu's conversion where it is compared or written, so that the web
 * interface, the stored ads and the pages see UTF-8 from both editions.
 */
#ifndef AC_CN_TEXT_H
#define AC_CN_TEXT_H

#include <string.h>

#include <string>

#ifdef AC_CLOUD_EDITION
#include "mxu_wifi_encode.h"
#endif

/* A text held in the edition's form, in UTF-8. */
inline std::string ac_cn_utf8(const char *held)
{
#ifdef AC_CLOUD_EDITION
    const size_t len = strlen(held);
    // Two GB2312 bytes become three; the conversion wants at least 33.
    std::string out(len + len / 2 + 33, '\0');
    set_cn_ssid_encode("utf-8", held, out.data());
    out.resize(strlen(out.c_str()));
    return out;
#else
    return held;
#endif
}

/*
 * A built-in text, written in the source in UTF-8 and held in the edition's
 * form: the cloud edition converts it to GB2312 once, when it is made (the
 * conversion table is constant data, so this is safe in static
 * initialisers). A null text is absent.
 */
class ac_cn_text {
public:
    ac_cn_text(const char *utf8) : present_(utf8 != nullptr)
    {
        if (!utf8)
            return;
#ifdef AC_CLOUD_EDITION
        held_.assign(strlen(utf8) + 33, '\0');
        set_cn_ssid_encode("gb2312", utf8, held_.data());
        held_.resize(strlen(held_.c_str()));
#else
        held_ = utf8;
#endif
    }
    bool present() const { return present_; }
    const std::string &held() const { return held_; }
    std::string utf8() const { return ac_cn_utf8(held_.c_str()); }

private:
    bool present_;
    std::string held_;
};

#endif /* AC_CN_TEXT_H */
