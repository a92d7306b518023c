/*
 * The portal ads' login pages (see portal_page.h): a template is expanded
 * line by line, each line at most one placeholder, into the page on flash,
 * which is then copied into the web root.
 *
 * Every ad text goes through portal_page_text.h on its way into the page:
 * the ad comes from the web interface or a master AC and is shown to any
 * client of any AP.
 */
#include "portal_page.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "ac_cn_text.h"
#include "ac_env.h"
#include "ac_sql_portal.h"
#include "ac_thread_safety.h"
#include "main.h"
#include "portal_page_text.h"

namespace {

/* Two generations of one ad's page must not interleave; one lock for all
 * generations is enough (see DESIGN.md). */
ac_mutex portal_page_mutex;

constexpr const char *kTemplateDir = "/webroot/templates/";
constexpr const char *kFlashDir = "/mnt/s_brcmnand/";
constexpr const char *kWebDir = "/webroot/";
/* A template line is read in pieces of at most this many bytes. */
constexpr size_t kLineMax = 511;
/* The page's name must fit mould_url. */
constexpr size_t kTimeIdMax = sizeof(portal_ad_info::mould_url) - sizeof("portal_ap_.html");

enum class Family { none, ad1, ad2 };

struct Page {
    const portal_ad_info &ad;
    Family family;
    bool lang_variant;   // recombine_ad_lang_html
    bool cn;             // labels in Chinese
};

using Fragments = std::vector<std::string>;

/* A text in English and, where it differs, in Chinese (held in the
 * edition's form, written in UTF-8). */
struct Label {
    const char *en;
    ac_cn_text cn;
};

// Full login forms of the ad1 templates.
const Label kAccountForm[] = {
    {"<div class=\"col-xs-12 col-xs-offset-0 col-sm-6 col-sm-offset-3 col-md-4 col-md-offset-1 "
     "input-box\">\r\n", nullptr},
    {"<div class=\"form-container row\">\r\n", nullptr},
    {"<form class=\"form\" action='/goform/apPortalAuth' method='get' id=\"loginForm\">\r\n",
     nullptr},
    {"<div class=\"form-group\">\r\n", nullptr},
    {"<label class=\"name form-label\">Portal Account:</label>\r\n",
     "<label class=\"name form-label\">账号:</label>\r\n"},
    {"<input class=\"form-control\" type=\"text\" name=\"webUserName\" placeholder=\"Please Enter "
     "Account\" maxlength=\"32\">\r\n",
     "<input class=\"form-control\" type=\"text\" name=\"webUserName\" placeholder=\"请输入您的账号\" "
     "maxlength=\"32\">\r\n"},
    {"</div>\r\n", nullptr},
    {"<div class=\"form-group\">\r\n", nullptr},
    {"<label class=\"password form-label\">Password:</label>\r\n",
     "<label class=\"password form-label\">密码:</label>\r\n"},
    {"<input class=\"form-control\" type=\"password\" name=\"webUserPassword\"  "
     "placeholder=\"Please Enter Password\" maxlength=\"32\">\r\n",
     "<input class=\"form-control\" type=\"password\" name=\"webUserPassword\"  "
     "placeholder=\"请输入您的密码\" maxlength=\"32\">\r\n"},
    {"</div>\r\n", nullptr},
    {"<input id='url' type=\"text\" class=\"none\" name=\"data\">\r\n", nullptr},
    {"<input id='info' type=\"text\" class=\"none\" name=\"info\">\r\n<br>\r\n", nullptr},
    {"<div class=\"form-group\">\r\n", nullptr},
    {"<label class=\"password form-label\"></label>\r\n", nullptr},
    {"<button class=\"btn btn-default btn-primary col-xs-12\" id=\"loginSubmit\">Submit</button>\r\n",
     "<button class=\"btn btn-default btn-primary col-xs-12\" id=\"loginSubmit\">提交</button>\r\n"},
    {"</div>\r\n </form>\r\n</div>\r\n</div>\r\n", nullptr},
};

const Label kAccessCodeForm[] = {
    {"<div class=\"col-xs-12 col-xs-offset-0 col-sm-6 col-sm-offset-3 col-md-4 col-md-offset-2 "
     "input-box accessCode-box\">\r\n", nullptr},
    {"<div class=\"form-container row\">\r\n", nullptr},
    {"<form id=\"accessCodeForm\" action='/goform/apPortalAccessCodeAuth' method='get'>\r\n",
     nullptr},
    {"<div class=\"form-group\">\r\n", nullptr},
    {"<label class=\"password form-label\">Voucher Code:</label>\r\n",
     "<label class=\"password form-label\">随机密码:</label>\r\n"},
    {"<input type=\"password\" class=\"form-control\" id=\"accessCode\" name=\"accessCode\" "
     "placeholder=\"Please Enter Voucher Code\" maxlength=\"32\">\r\n",
     "<input type=\"password\" class=\"form-control\" id=\"accessCode\" name=\"accessCode\" "
     "placeholder=\"请输入您的随机密码\" maxlength=\"32\">\r\n"},
    {"<input id='acceInfo' type=\"text\" class=\"none\" name=\"acceInfo\">\r\n", nullptr},
    {"</div>\r\n", nullptr},
    {"<input id='accessCodeUrl' type=\"text\" class=\"none\" name=\"data\">\r\n", nullptr},
    {"<div class=\"form-group clearfix\">\r\n", nullptr},
    {"<label class=\"password form-label\"></label>\r\n", nullptr},
    {"<button class=\"btn btn-default btn-primary col-xs-12\" id=\"accessSubmit\">Submit</button>\r\n",
     "<button class=\"btn btn-default btn-primary col-xs-12\" id=\"accessSubmit\">提交</button>\r\n"},
    {"</div>\r\n </form>\r\n</div>\r\n</div>\r\n", nullptr},
};

// Compact input groups of the ad2 templates (the template holds the forms).
const Label kAccountGroup[] = {
    {"<div style=\"width:100%;\">\r\n", nullptr},
    {"<div class=\"input-group\" style=\"float: left;\">\r\n", nullptr},
    {"<label class=\"password form-label\">Portal Account:</label>\r\n",
     "<label class=\"password form-label\">账户:</label>\r\n"},
    {"<input type=\"text\" placeholder=\"Please Enter Account\" name=\"webUserName\">\r\n",
     "<input type=\"text\" placeholder=\"用户名\" name=\"webUserName\">\r\n"},
    {"<input type=\"password\" placeholder=\"Please Enter Password\" name=\"webUserPassword\">\r\n",
     "<input type=\"password\" placeholder=\"密码\" name=\"webUserPassword\">\r\n"},
    {"<input id='url' type=\"text\" class=\"none\" name=\"data\">\r\n", nullptr},
    {"<input id='info' type=\"text\" class=\"none\" name=\"info\">\r\n", nullptr},
    {"</div>\r\n", nullptr},
    {"<button class=\"go-btn\" id=\"loginSubmit\">Login</button>\r\n",
     "<button class=\"go-btn\" id=\"loginSubmit\">提交</button>\r\n"},
    {"</div>\r\n", nullptr},
};

const Label kAccessCodeGroup[] = {
    {"<div style=\"width: 100%; margin-top: 20px;\">\r\n", nullptr},
    {"<div class=\"input-group\" style=\"float: left;\">\r\n", nullptr},
    {"<label class=\"password form-label\">Voucher Code:</label>\r\n",
     "<label class=\"password form-label\">随机密码:</label>\r\n"},
    {"<input type=\"password\" placeholder=\"Please Enter Voucher Code\" name=\"accessCode\">\r\n",
     "<input type=\"password\" placeholder=\"随机密码\" name=\"accessCode\">\r\n"},
    {"<input id=\"accessCodeUrl\" type=\"text\" class=\"none\" name=\"data\">\r\n", nullptr},
    {"<input id='acceInfo' type=\"text\" class=\"none\" name=\"acceInfo\">", nullptr},
    {" </div>\r\n", nullptr},
    {"<button class=\"go-btn\" id=\"accessSubmit\">Login</button>\r\n",
     "<button class=\"go-btn\" id=\"accessSubmit\">提交</button>\r\n"},
    {"</div>\r\n", nullptr},
};

/* An English fragment of a form that one of the two generators writes in
 * place of the form's own (index from 0). */
struct EnglishVariant {
    const Label *form;
    bool lang_variant;
    size_t index;
    const char *text;
};

const EnglishVariant kEnglishVariants[] = {
#ifdef AC_CLOUD_EDITION
    // The cloud edition's own English wording, and its name of the compact
    // voucher input of the default ad's pages.
    {kAccountForm, false, 5,
     "<input class=\"form-control\" type=\"text\" name=\"webUserName\" placeholder=\"Please input your "
     "aacout\" maxlength=\"32\">\r\n"},
    {kAccountForm, true, 4, "<label class=\"name form-label\">Accout:</label>\r\n"},
    {kAccountForm, true, 9,
     "<input class=\"form-control\" type=\"password\" name=\"webUserPassword\"  placeholder=\"Please input "
     "your password\" maxlength=\"32\">\r\n"},
    {kAccessCodeGroup, true, 3,
     "<input type=\"password\" placeholder=\"Please Enter Voucher Code\" name=\"accessPassword\">\r\n"},
#else
    {kAccountGroup, true, 4, "<input type=\"password\" placeholder=\"Password\" name=\"webUserPassword\">\r\n"},
#endif
};

const char *english_variant(const Label *form, bool lang_variant, size_t index)
{
    for (const EnglishVariant &v : kEnglishVariants)
        if (v.form == form && v.lang_variant == lang_variant && v.index == index)
            return v.text;
    return nullptr;
}

/* The fragments of a form in the page's language. */
template <size_t N>
void add_form(Fragments &out, const Label (&form)[N], const Page &p)
{
    for (size_t i = 0; i < N; ++i) {
        if (p.cn && form[i].cn.present()) {
            out.push_back(form[i].cn.utf8());
        } else {
            const char *variant = p.cn ? nullptr : english_variant(form, p.lang_variant, i);
            out.emplace_back(variant ? variant : form[i].en);
        }
    }
}

/* The hidden WeChat items of recombine_ad_html. */
const ac_cn_text kWeixinItem = "<li class=\"none\"><a href=\"\" id=\"weichat\">微信认证</a></li>";
const ac_cn_text kQrCodeItem = "<li class=\"none\"><a href=\"\" id=\"QRCode\">微信二维码</a></li>";

constexpr uint8_t kAuthWeb = 1;
constexpr uint8_t kAuthWeixin = 2;
constexpr uint8_t kAuthQq = 4;
constexpr uint8_t kAuthSms = 16;
constexpr uint8_t kAuthAccessCode = 128;

/* A picture name as it may appear in a page: plain, else nothing. */
std::string picture_name(std::string_view name)
{
    return portal_plain_name(name) ? std::string(name) : std::string();
}

std::string escaped_link(std::string_view field)
{
    return portal_html_escape(portal_page_link(field));
}

void expand_title(const Page &p, Fragments &out)
{
    out.push_back(portal_html_escape(portal_field(p.ad.ad_name)) + "\r\n");
}

void expand_logo(const Page &p, Fragments &out)
{
    out.push_back("<img src=\"/images/push_images/" + picture_name(portal_field(p.ad.logo_link)) +
                  "\" alt=\"zu-vox-img\" class=\"brand\">\r\n");
}

void expand_guide(const Page &p, Fragments &out)
{
    for (int i = 0; i < 4; ++i) {
        const std::string_view label = portal_field(p.ad.navigation_name[i]);
        if (label.empty())
            break;
        const std::string_view addr = portal_field(p.ad.navigation[i]);
        const std::string link = addr.empty() ? std::string() : escaped_link(addr);
        out.push_back(std::string(i == 0 ? "<li class=\"active\">" : "<li>") + "<a href=\"" + link +
                      "\">" + portal_html_escape(label) + "</a></li>\r\n");
    }
}

void expand_piclist(const Page &p, Fragments &out)
{
    for (int i = 0; i < 4; ++i) {
        // A name that is not plain counts as empty: it ends the list.
        const std::string name = picture_name(portal_field(p.ad.picture[i]));
        if (name.empty())
            break;
        out.emplace_back(i == 0 ? "<div class=\"play-item active\">\r\n"
                                : "<div class=\"play-item\">\r\n");
        out.push_back("<a href=\"" + escaped_link(portal_field(p.ad.pic_link[i])) +
                      "\"><img alt=\"\" src=\"/images/push_images/" + name +
                      "\" class=\"ad-pic\"></a>\r\n");
        out.push_back("<div class=\"play-text\">" + portal_html_escape(portal_field(p.ad.pic_name[i])) +
                      "</div>\r\n");
        out.emplace_back("</div>\r\n");
    }
}

void expand_webaccess(const Page &p, Fragments &out)
{
    if (p.family == Family::ad1) {
        if (p.ad.auth_type & kAuthWeb)
            add_form(out, kAccountForm, p);
        if (p.ad.auth_type & kAuthAccessCode)
            add_form(out, kAccessCodeForm, p);
    } else if (p.family == Family::ad2 && (p.ad.auth_type & kAuthWeb)) {
        add_form(out, kAccountGroup, p);
    }
}

void expand_accesscode(const Page &p, Fragments &out)
{
    if (p.family == Family::ad2 && (p.ad.auth_type & kAuthAccessCode))
        add_form(out, kAccessCodeGroup, p);
}

void expand_contact(const Page &p, Fragments &out)
{
    if (!p.lang_variant) {
        out.push_back(kWeixinItem.utf8());
        out.push_back(kQrCodeItem.utf8());
    } else if (p.ad.auth_type & kAuthWeixin) {
        out.emplace_back("<li><a id=\"weixin\"></a></li>\r\n");
    }
    if (!p.cn)
        return;
    if (p.ad.auth_type & kAuthQq)
        out.emplace_back("<li><a  id=\"qq\"></a></li>\r\n");
    if (p.ad.auth_type & kAuthSms)
        out.emplace_back("<li><a  id=\"sms\"></a></li>\r\n");
}

void expand_copyright(const Page &p, Fragments &out)
{
    out.push_back("&copy;" + portal_html_escape(portal_field(p.ad.copyright)) + "\r\n");
}

void expand_weixinicon(const Page &p, Fragments &out)
{
    const std::string_view qr = portal_field(p.ad.weixin_qrcode);
    out.push_back("<img src=\"" + (portal_plain_path(qr) ? std::string(qr) : std::string()) +
                  "\" width=\"100%\"><div class=\"weixinAccount\">" +
                  portal_html_escape(portal_field(p.ad.weixin_id)) +
                  "</div><div class=\"weixinName\">" +
                  portal_html_escape(portal_field(p.ad.weixin_name)) + "</div>\r\n");
}

void expand_redirect(const Page &p, Fragments &out)
{
    out.push_back(escaped_link(portal_field(p.ad.jump_link)) + "\r\n");
}

struct Placeholder {
    std::string_view text;
    void (*expand)(const Page &, Fragments &);
};

/* Searched in this order; only the first one found on a line is expanded. */
const Placeholder kPlaceholders[] = {
    {"<%=TITLE%>", expand_title},
    {"<%=LOGO%>", expand_logo},
    {"<%=GUIDE%>", expand_guide},
    {"<%=PICLIST%>", expand_piclist},
    {"<%=WEBACCESS%>", expand_webaccess},
    {"<%=ACCESSCODE%>", expand_accesscode},
    {"<%=CONTACT%>", expand_contact},
    {"<%=COPYRIGHT%>", expand_copyright},
    {"<%=WEIXINICON%>", expand_weixinicon},
    {"<%=REDIRECT%>", expand_redirect},
};

void expand_line(const Page &p, std::string_view line, std::string &out)
{
    for (const Placeholder &ph : kPlaceholders) {
        const size_t at = line.find(ph.text);
        if (at == std::string_view::npos)
            continue;
        Fragments frags;
        ph.expand(p, frags);
        for (const std::string &f : frags) {
            out.append(line.substr(0, at));
            out.append(f);
        }
        return;
    }
    out.append(line);
}

/* Reads the next piece of a template line: up to and including '\n', at
 * most kLineMax bytes. False at the end of the file. */
bool read_piece(FILE *in, std::string &piece)
{
    piece.clear();
    int c;
    while (piece.size() < kLineMax && (c = getc(in)) != EOF) {
        piece.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

bool write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

/*
 * Replaces the file at the appliance path `to` with `data`: written beside
 * it and renamed over it, so the web server never serves half a page. False
 * (nothing replaced, errno says why) when it cannot be written.
 */
bool replace_file(const std::string &to, const std::string &data)
{
    const std::string path = ac_path(to);
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const bool ok = write_all(fd, data.data(), data.size());
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    return true;
}

bool time_id_ok(std::string_view id)
{
    if (id.empty() || id.size() > kTimeIdMax)
        return false;
    for (char c : id)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool template_name_ok(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

Family family_of(std::string_view tpl)
{
    if (tpl == "ad1.tpl" || tpl == "ad1_en.tpl")
        return Family::ad1;
    if (tpl == "ad2.tpl" || tpl == "ad2_en.tpl")
        return Family::ad2;
    return Family::none;
}

void generate(portal_ad_info *ad, std::string_view tpl, bool lang_variant)
{
    const std::string_view time_id = portal_field(ad->time_id);
    if (!template_name_ok(tpl) || !time_id_ok(time_id))
        return;
    const std::string page_name = "portal_ap_" + std::string(time_id) + ".html";
    const Page page{*ad, family_of(tpl), lang_variant, strncmp(ac_sys_lang_get().text, "cn", 2) == 0};

    ac_lock_guard hold(portal_page_mutex);
    FILE *in = fopen(ac_path(kTemplateDir + std::string(tpl)).c_str(), "rbe");
    if (!in)
        return;
    std::string html;
    std::string piece;
    while (read_piece(in, piece))
        expand_line(page, piece, html);
    const bool read_ok = !ferror(in);
    fclose(in);
    if (!read_ok || !replace_file(kFlashDir + page_name, html))
        return;
    memset(ad->mould_url, 0, sizeof ad->mould_url);
    memcpy(ad->mould_url, page_name.data(), page_name.size());
    // A failed copy leaves the page on flash; start-up copies it over.
    if (!replace_file(kWebDir + page_name, html))
        AC_ERR("cannot copy %s into the web root: %s\n", page_name.c_str(), strerror(errno));
}

} // namespace

void recombine_ad_html(portal_ad_info *ad)
{
    if (!ad)
        return;
    // The template name is copied: mould_url is overwritten with the page's name.
    const std::string tpl(portal_field(ad->mould_url));
    generate(ad, tpl, false);
}

void recombine_ad_lang_html(portal_ad_info *ad, const char *lang, int flag)
{
    if (!lang) {
        AC_ERR("NULL pointer lang...\n");
        return;
    }
    if (!ad)
        return;
    std::string tpl;
    if (flag)
        tpl = strncmp(lang, "cn", 2) == 0 ? "ad3.tpl" : "ad3_en.tpl";
    else
        tpl = portal_field(ad->mould_url);
    generate(ad, tpl, true);
}
