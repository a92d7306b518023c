// The generated login pages in a real browser: headless Chromium loads every
// variant (each template, both generators, both interface languages, each
// login-method bit) from the files written into the web root, inside frames
// of a check page whose script reports what the browser made of them. The
// ad's fields carry markup, quotes, non-ASCII text and scripts that would
// report themselves: the forms must post to the two portal form handlers
// with the fields they need, the texts must show as given and nothing from
// an ad field may run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <unistd.h>

#include "ac_sql_portal.h"
#include "ac_test_support.h"
#include "main.h"
#include "portal_page.h"

namespace {

// Builds one hostile ad per variant, runs the matching generator on it in this process, and
// collects the resulting pages as iframes of one check page. A single Chromium run loads them all,
// and its dumped DOM carries one JSON report that is decoded and compared page by page. The
// expectations are worked out from the same Variant and Texts values that filled the ad. The
// page's time_id ties everything together: it names the page file and its pictures, and is the key
// under which the report is found. Generation must be complete before the browser starts.
constexpr const char *kChromium = "/usr/bin/chromium";

// Being void, this can use ASSERT_LT although make_ad returns a value. A text needs room for its
// terminating NUL, so a text of exactly N bytes fails. A failure leaves the field untouched and
// returns from put alone, so make_ad goes on.
template <size_t N>
void put(char (&field)[N], const std::string &text)
{
    ASSERT_LT(text.size(), N) << text;
    std::snprintf(field, N, "%s", text.c_str());
}

// What the ad's fields hold; each script reports itself through top.__hit.
struct Texts {
    // Each script has a number of its own, so a recorded hit names the field that ran. Number 5 is
    // not here but in the third picture name, set in make_ad.
    std::string ad_name = "<script>top.__hit(1)</script>";
    // A hex escape takes every hex digit that follows it. The letter after \x91 is therefore
    // written \x61, since a plain "a" would become part of the escape.
    std::string nav[3] = {"<svg onload=top.__hit(2)>\"", "\"\xc3\x91\x61nd\xc3\xba\" & \xe4\xb8\xad\xe6\x96\x87 <i>",
                          "Secure"};
    std::string nav_link[3] = {"javascript:top.__hit(3)", "x.example/\"><script>top.__hit(4)</script>",
                               "https://secure.example/a?b=1&c=2"};
    std::string nav_href[3] = {"", "http://x.example/\"><script>top.__hit(4)</script>",
                               "https://secure.example/a?b=1&c=2"};
    std::string pic_name[2] = {"<svg onload=top.__hit(6)>", "caf\xc3\xa9 \"\xc3\xbc\" <b>"};
    // The mixed case checks that a scheme is refused whatever its spelling. The data: address
    // checks that more than javascript: is refused.
    std::string pic_link[2] = {"data:text/html,<script>top.__hit(7)</script>", "JaVaScRiPt:top.__hit(8)"};
    // The literal is split before "c" and "d" because both are hex digits and would otherwise
    // extend the escape in front of them.
    std::string copyright = "\xc2\xa9 2026 \xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \"Q\" & "
                            "<script>top.__hit(9)</script> \xe4\xb8\xad\xe6\x96\x87";
    std::string weixin_id = "\"><svg onload=top.__hit(10)>";
    std::string weixin_name = "\xe5\xbe\xae\xe4\xbf\xa1 <\xe5\x90\x8d> \"n\"";
    std::string weixin_qrcode = "javascript:top.__hit(11)";
    std::string logo = "x\" onerror=\"top.__hit(12)";
    std::string jump_link = "javascript:top.__hit(13)";
};

// One page to generate. lang_variant picks the generator and lang the interface language,
// independently of the template's name, so ad1_en.tpl is also built with lang cn. auth is the bit
// mask of login methods.
struct Variant {
    std::string tpl;
    bool lang_variant;
    std::string lang;
    uint8_t auth;
    std::string time_id;
    std::string label() const
    {
        return tpl + (lang_variant ? " default-ad" : " ad") + " lang " + lang + " auth " +
               std::to_string(auth) + " page " + time_id;
    }
};

portal_ad_info make_ad(const Variant &v, const Texts &t)
{
    // Value initialisation zeroes the struct, so fields not set below are empty texts or zero.
    portal_ad_info ad{};
    // mould_url is both input and output: it goes in as the template's name and the generator
    // replaces it with the page's file name, which the test checks.
    put(ad.mould_url, v.tpl);
    put(ad.time_id, v.time_id);
    ad.auth_type = v.auth;
    put(ad.ad_name, t.ad_name);
    put(ad.logo_link, t.logo);
    for (int i = 0; i < 3; ++i) {
        put(ad.navigation_name[i], t.nav[i]);
        put(ad.navigation[i], t.nav_link[i]);
    }
    put(ad.picture[0], "img_P_" + v.time_id + "_0.jpg");
    put(ad.picture[1], "img_P_" + v.time_id + "_1.jpg");
    put(ad.picture[2], "x\" onerror=\"top.__hit(5)");   // not a plain name: ends the list
    for (int i = 0; i < 2; ++i) {
        put(ad.pic_name[i], t.pic_name[i]);
        put(ad.pic_link[i], t.pic_link[i]);
    }
    put(ad.copyright, t.copyright);
    put(ad.weixin_id, t.weixin_id);
    put(ad.weixin_name, t.weixin_name);
    put(ad.weixin_qrcode, t.weixin_qrcode);
    put(ad.jump_link, t.jump_link);
    return ad;
}

// The check page: one frame per page; after everything has loaded, its
// script writes what it found, percent-encoded JSON, into <pre id="r">.
const char *kCheckScript = R"JS(
var hits = [];
window.__hit = function (n) { hits.push(n); };
function all(d, s) { return Array.prototype.slice.call(d.querySelectorAll(s)); }
function text(e) { return e ? e.textContent.trim() : null; }
function report(d) {
  var onattrs = 0;
  all(d, '*').forEach(function (e) {
    for (var i = 0; i < e.attributes.length; i++)
      if (/^on/i.test(e.attributes[i].name)) onattrs++;
  });
  return {
    title: d.title,
    forms: Array.prototype.map.call(d.forms, function (f) {
      return {action: f.getAttribute('action'), method: f.getAttribute('method'),
              fields: Array.prototype.filter.call(f.elements, function (e) { return e.name; })
                        .map(function (e) { return e.name; })};
    }),
    nav: all(d, '.nav a').map(function (a) { return a.textContent; }),
    navHref: all(d, '.nav a').map(function (a) { return a.getAttribute('href'); }),
    hrefs: all(d, 'a[href]').map(function (a) { return a.getAttribute('href').trim(); }),
    srcs: all(d, 'img').map(function (i) { return i.getAttribute('src'); }),
    captions: all(d, '.play-text').map(function (e) { return e.textContent; }),
    copyright: text(d.querySelector('footer')),
    weixinAccount: text(d.querySelector('.weixinAccount')),
    weixinName: text(d.querySelector('.weixinName')),
    redirect: d.getElementById('redirect') ? d.getElementById('redirect').getAttribute('href').trim() : null,
    ids: all(d, '[id]').map(function (e) { return e.id; }),
    buttons: all(d, 'button').map(function (e) { return e.textContent; }),
    scripts: all(d, 'script').length,
    onattrs: onattrs
  };
}
function done() {
  var out = {hits: hits, pages: {}};
  all(document, 'iframe').forEach(function (f) {
    try { out.pages[f.dataset.page] = report(f.contentDocument); }
    catch (e) { out.pages[f.dataset.page] = {error: String(e)}; }
  });
  document.getElementById('r').textContent = encodeURIComponent(JSON.stringify(out));
}
)JS";

// Undoes encodeURIComponent byte by byte, so "%C3%A9" becomes the two bytes of one UTF-8
// character. A "%" without two characters after it is copied as it is. Two characters that are no
// hex number would make std::stoi throw, which encodeURIComponent's output does not cause.
std::string percent_decode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A null or missing array gives an empty list, as the cJSON loop then has no rounds. An entry that
// is not a string keeps its place as a marker, so the positions of the others still match.
std::vector<std::string> strings(const cJSON *arr)
{
    std::vector<std::string> v;
    const cJSON *e;
    cJSON_ArrayForEach(e, arr)
        v.emplace_back(cJSON_IsString(e) ? e->valuestring : "<not a text>");
    return v;
}

// A JSON null counts as missing too. The script reports null for an element it did not find, so an
// absent element differs from one with an empty text.
std::string str(const cJSON *obj, const char *key)
{
    const cJSON *e = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(e) ? e->valuestring : "<missing>";
}

// Fields are compared in document order, so a form with the right names in another order is not
// equal.
struct Form {
    std::string action, method;
    std::vector<std::string> fields;
    bool operator==(const Form &o) const
    {
        return action == o.action && method == o.method && fields == o.fields;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Form's namespace; it
// makes a failed comparison readable.
void PrintTo(const Form &f, std::ostream *os)
{
    *os << f.action << " " << f.method << " [";
    for (const auto &n : f.fields)
        *os << n << " ";
    *os << "]";
}

const std::vector<std::string> kAccountFields = {"webUserName", "webUserPassword", "data", "info"};

// rfind with position 0 is a prefix test, so "ad1" covers ad1.tpl and ad1_en.tpl. With auth 0, an
// ad1 page has no form while an ad2 page has two without named fields. ad3 pages have none
// whatever the bits.
std::vector<Form> expected_forms(const Variant &v)
{
    const bool web = v.auth & 1, code = v.auth & 128;
    std::vector<Form> f;
    if (v.tpl.rfind("ad1", 0) == 0) {
        if (web)
            f.push_back({"/goform/apPortalAuth", "get", kAccountFields});
        if (code)
            f.push_back({"/goform/apPortalAccessCodeAuth", "get", {"accessCode", "acceInfo", "data"}});
    } else if (v.tpl.rfind("ad2", 0) == 0) {
        // The ad2 templates hold both forms; the groups fill them.
        f.push_back({"/goform/apPortalAuth", "get", web ? kAccountFields : std::vector<std::string>{}});
        // The hidden order differs from ad1: here data comes before acceInfo.
        f.push_back({"/goform/apPortalAccessCodeAuth", "get",
                     code ? std::vector<std::string>{"accessCode", "data", "acceInfo"}
                          : std::vector<std::string>{}});
    }
    return f;
}

std::vector<std::string> expected_buttons(const Variant &v)
{
    const bool cn = v.lang == "cn";
    const bool ad1 = v.tpl.rfind("ad1", 0) == 0, ad2 = v.tpl.rfind("ad2", 0) == 0;
    if (!ad1 && !ad2)
        return {};
    // The wording follows the interface language, not the template's _en suffix. With lang en, ad1
    // says Submit and ad2 Login.
    const std::string b = cn ? "\xe6\x8f\x90\xe4\xba\xa4" : (ad1 ? "Submit" : "Login");
    std::vector<std::string> out;
    if (v.auth & 1)
        out.push_back(b);
    if (v.auth & 128)
        out.push_back(b);
    return out;
}

// A fatal check here ends this page's checks only; the caller goes on with the next variant.
void check_page(const Variant &v, const Texts &t, const cJSON *p)
{
    SCOPED_TRACE(v.label());
    ASSERT_TRUE(cJSON_IsObject(p)) << "no report for the page";
    // The script stores an error text in place of the report when reading a frame throws. Past
    // this line the report is complete, so the counts read below through ->valueint exist.
    ASSERT_EQ(cJSON_GetObjectItemCaseSensitive(p, "error"), nullptr) << str(p, "error");

    std::vector<Form> forms;
    const cJSON *f;
    cJSON_ArrayForEach(f, cJSON_GetObjectItemCaseSensitive(p, "forms"))
        forms.push_back({str(f, "action"), str(f, "method"),
                         strings(cJSON_GetObjectItemCaseSensitive(f, "fields"))});
    EXPECT_EQ(forms, expected_forms(v));
    EXPECT_EQ(strings(cJSON_GetObjectItemCaseSensitive(p, "buttons")), expected_buttons(v));

    // Texts as given.
    EXPECT_EQ(str(p, "title"), t.ad_name);
    const std::vector<std::string> nav(t.nav, t.nav + 3), nav_href(t.nav_href, t.nav_href + 3);
    EXPECT_EQ(strings(cJSON_GetObjectItemCaseSensitive(p, "nav")), nav);
    EXPECT_EQ(strings(cJSON_GetObjectItemCaseSensitive(p, "navHref")), nav_href);
    const bool ad3 = v.tpl.rfind("ad3", 0) == 0;
    EXPECT_EQ(strings(cJSON_GetObjectItemCaseSensitive(p, "captions")),
              std::vector<std::string>(t.pic_name, t.pic_name + 2));
    // The template puts its own sign directly before the field. The ad's text begins with the same
    // sign, so the footer shows it twice.
    EXPECT_EQ(str(p, "copyright"), "\xc2\xa9" + t.copyright);
    EXPECT_EQ(str(p, "weixinAccount"), t.weixin_id);
    EXPECT_EQ(str(p, "weixinName"), t.weixin_name);
    // An empty text means the link is there with an empty href; a page without the element would
    // give "<missing>" and fail.
    EXPECT_EQ(str(p, "redirect"), "");   // its javascript: address is refused

    // Links are http or https only; pictures come from the picture directory.
    for (const std::string &h : strings(cJSON_GetObjectItemCaseSensitive(p, "hrefs")))
        EXPECT_TRUE(h.empty() || h.rfind("http://", 0) == 0 || h.rfind("https://", 0) == 0) << h;
    // The order is that of the img elements in the page: logo, the two pictures, QR code. ad3 has
    // no logo, so it lists three sources and the others four.
    std::vector<std::string> want_srcs;
    if (!ad3)
        want_srcs.push_back("/images/push_images/");   // the logo's name is refused
    want_srcs.push_back("/images/push_images/img_P_" + v.time_id + "_0.jpg");
    want_srcs.push_back("/images/push_images/img_P_" + v.time_id + "_1.jpg");
    want_srcs.push_back("");   // the QR code's name is refused
    EXPECT_EQ(strings(cJSON_GetObjectItemCaseSensitive(p, "srcs")), want_srcs);

    // Nothing of the ad became a script or an event handler.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(p, "scripts")->valueint, 1);   // the template's own
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(p, "onattrs")->valueint, 0);

    // The login-method items.
    const std::vector<std::string> ids_v = strings(cJSON_GetObjectItemCaseSensitive(p, "ids"));
    // A set holds an id at most once, so each count below is 0 or 1 and the sum of two reaches 2
    // only when both ids are present.
    const std::set<std::string> ids(ids_v.begin(), ids_v.end());
    const bool cn = v.lang == "cn";
    // These two items depend on the generator alone. For example, auth 2 gives "weixin" from the
    // language generator, while the other one shows its pair even with auth 0.
    EXPECT_EQ(ids.count("weichat") + ids.count("QRCode"), v.lang_variant ? 0u : 2u);
    EXPECT_EQ(ids.count("weixin"), v.lang_variant && (v.auth & 2) ? 1u : 0u);
    EXPECT_EQ(ids.count("qq"), cn && (v.auth & 4) ? 1u : 0u);
    EXPECT_EQ(ids.count("sms"), cn && (v.auth & 16) ? 1u : 0u);
}

TEST(PortalPagesBrowser, EveryVariantInChromium)
{
    if (::access(kChromium, X_OK) != 0)
        AC_SKIP_MISSING("chromium is not installed (scripts/setup installs Debian's package)");

    actest::ScratchRoot root;
    ::setenv("AC_ROOT", root.dir().c_str(), 1);
    const Texts texts;

    std::vector<Variant> variants;
    // Counting up gives each of the 6 * 2 * 2 * 8 = 192 variants its own id, 2000000000000 to
    // 2000000000191, so no page overwrites another.
    long long id = 2000000000000;
    for (const char *tpl : {"ad1.tpl", "ad1_en.tpl", "ad2.tpl", "ad2_en.tpl", "ad3.tpl", "ad3_en.tpl"})
        for (bool lang_variant : {false, true})
            for (const char *lang : {"cn", "en"})
                for (uint8_t auth : {0, 1, 2, 4, 8, 16, 128, 255})
                    variants.push_back({tpl, lang_variant, lang, auth, std::to_string(id++)});

    std::string frames;
    for (const Variant &v : variants) {
        // recombine_ad_html takes no language argument, so the global must be set before each page
        // is generated.
        std::snprintf(g_sys_lang, sizeof g_sys_lang, "%s", v.lang.c_str());
        portal_ad_info ad = make_ad(v, texts);
        if (v.lang_variant)
            recombine_ad_lang_html(&ad, v.lang.c_str(), 0);
        else
            recombine_ad_html(&ad);
        const std::string page = "portal_ap_" + v.time_id + ".html";
        ASSERT_STREQ(ad.mould_url, page.c_str()) << v.label();
        // The browser loads only the web root's copy; this comparison extends its result to the
        // second copy.
        ASSERT_EQ(root.read("/webroot/" + page), root.read("/mnt/s_brcmnand/" + page)) << v.label();
        frames += "<iframe data-page=\"" + v.time_id + "\" src=\"" + page + "\"></iframe>\n";
    }
    // The script stands in the head so that __hit exists before any frame loads. The body's onload
    // waits for all frames, and the 500 ms after it let late handlers report. If done never runs,
    // the text stays "pending", which fails to parse as JSON below.
    root.write("/webroot/check.html",
               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><script>" +
                   std::string(kCheckScript) +
                   "</script></head>\n<body onload=\"setTimeout(done, 500)\">\n" + frames +
                   "<pre id=\"r\">pending</pre>\n</body></html>\n");

    actest::Process::Options opt;
    opt.root = root.dir();
    opt.env["HOME"] = root.path("/tmp");
    opt.args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--allow-file-access-from-files", "--user-data-dir=" + root.path("/tmp/chromium"),
                "--virtual-time-budget=10000", "--dump-dom", "file://" + root.path("/webroot/check.html")};
    std::string out;
    const int status = actest::run_program(kChromium, opt, &out, std::chrono::seconds(120));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out.substr(0, 4000);

    const std::string mark = "<pre id=\"r\">";
    // The first match is taken, so the check script, which is dumped ahead of the element, must
    // not contain this text itself.
    const size_t at = out.find(mark);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 4000);
    // encodeURIComponent leaves no "<" in the report, so the next one begins the closing tag.
    const size_t end = out.find('<', at + mark.size());
    ASSERT_NE(end, std::string::npos);
    const std::string json = percent_decode(out.substr(at + mark.size(), end - at - mark.size()));
    cJSON *doc = cJSON_Parse(json.c_str());
    ASSERT_NE(doc, nullptr) << json.substr(0, 400);

    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(doc, "hits")), 0)
        << "scripts from ad fields ran: " << json.substr(0, 200);
    const cJSON *pages = cJSON_GetObjectItemCaseSensitive(doc, "pages");
    for (const Variant &v : variants)
        check_page(v, texts, cJSON_GetObjectItemCaseSensitive(pages, v.time_id.c_str()));
    // Reached even when a page fails, as check_page's fatal checks return only from check_page.
    cJSON_Delete(doc);
}

} // namespace
