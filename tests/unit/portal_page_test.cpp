// The portal ads' login pages: exact output of small templates, the login
// forms of each template family and variant, the rules of the placeholder
// lines, the files written and what a failure leaves; and the safe forms of
// ad texts (escaping), links (http and https only) and names.
// Expected bytes are written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "ac_sql_portal.h"
#include "ac_test_support.h"
#include "main.h"
#include "portal_page.h"
#include "portal_page_text.h"

#ifdef AC_CLOUD_EDITION
// The cloud edition's build of this file (portal_page_cloud_test) reports its
// tests under suite names of their own.
#define PortalPage CloudPortalPage
// The macros replace whole identifiers, so the PortalPage one leaves PortalPageText alone and both
// names need a line. PortalPage is also the fixture class, which is renamed together with the
// tests that use it.
#define PortalPageText CloudPortalPageText
#endif

namespace {

// AC_ROOT is read once per process: one root for every test here.
actest::ScratchRoot &root()
{
    // Destroyed at exit, which removes it.
    static actest::ScratchRoot r;
    // Initialised after r, so r.dir() exists by then, and before root() first returns. The last
    // argument, 1, replaces a value inherited from the environment, which would otherwise send the
    // tests to another directory.
    static const bool set = ::setenv("AC_ROOT", r.dir().c_str(), 1) == 0; // read once, on first use
    (void)set;
    // The same object comes back from each call, so files written by one test are still there for
    // the next unless a helper or TearDown replaces them.
    return r;
}

// Sets the interface language. recombine_ad_html takes no language argument, so for that generator
// this call is how a test chooses between Chinese and English texts.
void set_lang(const char *lang)
{
    ac_sys_lang_set(lang);
}

// Line ends of the expected texts: every "\n" of a raw string is "\r\n".
std::string crlf(const std::string &s)
{
    // A "\r" goes in front of each "\n" without a look at what precedes it, so the input must hold
    // bare "\n"; a text that already had "\r\n" would end up with "\r\r\n".
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// N is deduced from the array, so passing a pointer does not compile. A text of N bytes or more is
// cut to N - 1 and terminated, and the "%s" keeps a percent sign in the text literal.
template <size_t N>
void put(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// The empty braces zero the whole struct, so a field a test does not set reads as an empty string
// or 0. The expected texts for missing links, pictures and names rest on this.
portal_ad_info make_ad(const char *tpl, const char *time_id, uint8_t auth)
{
    portal_ad_info ad{};
    put(ad.mould_url, tpl);
    put(ad.time_id, time_id);
    ad.auth_type = auth;
    return ad;
}

// The directory must end in a slash because none is added: "/webroot/" with "55" gives
// /webroot/portal_ap_55.html below the scratch root.
std::string page_path(const char *dir, const char *time_id)
{
    return root().path(std::string(dir) + "portal_ap_" + time_id + ".html");
}

// The results of unlink are ignored since a page may not exist yet. What matters is that a page
// found afterwards was written by the call under test and not by an earlier one.
void remove_pages(const char *time_id)
{
    ::unlink(page_path("/mnt/s_brcmnand/", time_id).c_str());
    ::unlink(page_path("/webroot/", time_id).c_str());
}

// Generates with a template of the given text under the given name; the
// flash page's content, "" when none was written.
std::string generate(portal_ad_info &ad, const std::string &tpl_text, bool lang_variant = false,
                     const char *lang = "cn", int flag = 0)
{
    // Mirrors the generator's choice of template, so that the text lands in the file it will read.
    // With a flag, "cn..." means ad3.tpl and another language ad3_en.tpl; without one, mould_url
    // names it. The name is copied here because a successful generation overwrites mould_url with
    // the page's name.
    const std::string tpl = lang_variant && flag ? (std::strncmp(lang, "cn", 2) == 0 ? "ad3.tpl"
                                                                                     : "ad3_en.tpl")
                                                 : std::string(ad.mould_url);
    // With a name such as ad1.tpl this overwrites a shipped template in the scratch root; TearDown
    // puts it back.
    root().write("/webroot/templates/" + tpl, tpl_text);
    remove_pages(ad.time_id);
    // Only the language variant takes lang and flag. For the plain variant both arguments are
    // ignored, here and in the choice of template above.
    if (lang_variant)
        recombine_ad_lang_html(&ad, lang, flag);
    else
        recombine_ad_html(&ad);
    // Reads the flash copy only. Tests that care about the web root copy read it themselves
    // afterwards.
    return root().read(std::string("/mnt/s_brcmnand/portal_ap_") + ad.time_id + ".html");
}

// Fixture for the tests that write files. Tests of the pure text functions use plain TEST, as they
// touch neither templates nor the language.
class PortalPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Called for its side effect: AC_ROOT must be set before the first call into the code
        // under test, which set_lang makes on the next line.
        root();
        // The language is process-wide state, so a test that ended in "en" would otherwise change
        // the texts of the next one.
        set_lang("cn");
    }
    // Reads from the source tree, which the tests do not write to. Templates under other names,
    // such as small.tpl, stay behind harmlessly because generate() writes the text before it is
    // used.
    void TearDown() override
    {
        // Put the shipped templates back for the next test.
        for (const char *t : {"ad1.tpl", "ad1_en.tpl", "ad2.tpl", "ad2_en.tpl", "ad3.tpl",
                              "ad3_en.tpl"})
            root().write(std::string("/webroot/templates/") + t,
                         actest::read_file(std::string(AC_SOURCE_ROOT "/webroot/templates/") + t));
    }
};

// Puts ten placeholders on lines of their own in one page, so that the output of each and the
// joins between them are compared together. auth_type 0 asks for no login form and no login-method
// item.
TEST_F(PortalPage, SmallTemplateExactOutput)
{
    portal_ad_info ad = make_ad("small.tpl", "1234567890123", 0);
    // The two bytes of the accented letter must pass unchanged, while the angle brackets and the
    // ampersand become entities.
    put(ad.ad_name, "Caf\xc3\xa9 <A&B>");
    put(ad.logo_link, "logo_1.png");
    put(ad.navigation_name[0], "Home");
    put(ad.navigation[0], "example.com");
    put(ad.navigation_name[1], "News");
    put(ad.navigation[1], "https://n.example/a?b=1&c=2");
    put(ad.picture[0], "img_P_1234567890123_0.jpg");
    put(ad.pic_name[0], "Pic \"one\"");
    put(ad.copyright, "2026 O'Brien");
    put(ad.weixin_qrcode, "qr_1.png");
    put(ad.weixin_id, "wx<id>");
    put(ad.weixin_name, "N");
    put(ad.jump_link, "portal.example/welcome");

    // The "x" after TITLE checks that the rest of a placeholder's line is dropped, and the "<ul>"
    // before CONTACT that a prefix is repeated for each fragment. The last two lines hold no
    // placeholder and must come through untouched.
    const std::string tpl = "<t><%=TITLE%>x\n"
                            "  <%=LOGO%>\n"
                            "<%=GUIDE%>\n"
                            "<%=PICLIST%>\n"
                            "<%=WEBACCESS%>\n"
                            "<%=ACCESSCODE%>\n"
                            "<ul><%=CONTACT%>\n"
                            "<%=COPYRIGHT%>\n"
                            "<%=WEIXINICON%>\n"
                            "<a href=\"<%=REDIRECT%>\n"
                            "\">go</a>\n"
                            "plain line\n";
    // WEBACCESS and ACCESSCODE leave nothing, not even a line end. CONTACT writes two items, each
    // after its own "<ul>" and without a line end, so "&copy;" follows directly. Generated lines
    // end in "\r\n", while copied lines keep the "\n" of the template; that is why the link's
    // closing quote stands on a line of its own.
    const std::string want =
        "<t>Caf\xc3\xa9 &lt;A&amp;B&gt;\r\n"
        "  <img src=\"/images/push_images/logo_1.png\" alt=\"zu-vox-img\" class=\"brand\">\r\n"
        "<li class=\"active\"><a href=\"http://example.com\">Home</a></li>\r\n"
        "<li><a href=\"https://n.example/a?b=1&amp;c=2\">News</a></li>\r\n"
        "<div class=\"play-item active\">\r\n"
        "<a href=\"http://\"><img alt=\"\" src=\"/images/push_images/img_P_1234567890123_0.jpg\" "
        "class=\"ad-pic\"></a>\r\n"
        "<div class=\"play-text\">Pic &quot;one&quot;</div>\r\n"
        "</div>\r\n"
        "<ul><li class=\"none\"><a href=\"\" id=\"weichat\">\xe5\xbe\xae\xe4\xbf\xa1\xe8\xae\xa4"
        "\xe8\xaf\x81</a></li>"
        "<ul><li class=\"none\"><a href=\"\" id=\"QRCode\">\xe5\xbe\xae\xe4\xbf\xa1\xe4\xba\x8c"
        "\xe7\xbb\xb4\xe7\xa0\x81</a></li>"
        "&copy;2026 O&#39;Brien\r\n"
        "<img src=\"qr_1.png\" width=\"100%\"><div class=\"weixinAccount\">wx&lt;id&gt;</div>"
        "<div class=\"weixinName\">N</div>\r\n"
        "<a href=\"http://portal.example/welcome\r\n"
        "\">go</a>\n"
        "plain line\n";
    // The comparison has to come before the next two checks, because generate() is what writes the
    // pages and renames mould_url.
    EXPECT_EQ(generate(ad, tpl), want);
    EXPECT_STREQ(ad.mould_url, "portal_ap_1234567890123.html");
    EXPECT_EQ(root().read("/webroot/portal_ap_1234567890123.html"), want);
}

// The login forms and login-method items, per template family, variant,
// interface language and auth_type bits. The Chinese texts are the same in
// both editions (the cloud edition holds them in GB2312 and writes them in
// UTF-8); a few English texts and one field name differ.
TEST_F(PortalPage, LoginFormsAndItems)
{
    // Texts that depend on the edition, on the generator or on both. Those that are the same
    // everywhere are written straight into the forms or the table of cases below.
    struct English {
        const char *html_account;      // ad1 account placeholder, recombine_ad_html
        const char *lang_label;        // ad1 account label, recombine_ad_lang_html
        const char *lang_password;     // ad1 password placeholder, recombine_ad_lang_html
        const char *lang_ad2_password; // ad2 password placeholder, recombine_ad_lang_html
        const char *lang_ad2_code;     // ad2 access-code field name, recombine_ad_lang_html
    };
#ifdef AC_CLOUD_EDITION
    const English en = {"Please input your aacout", "Accout:", "Please input your password",
                        "Please Enter Password", "accessPassword"};
#else
    const English en = {"Please Enter Account", "Portal Account:", "Please Enter Password", "Password",
                        "accessCode"};
#endif
    // The label and the two placeholders are parameters because they vary between editions and
    // generators; the password label and the button text do not. A newline precedes the closing
    // delimiter of the raw string, so the form ends with a line end.
    const auto ad1_account_en = [](const std::string &label, const std::string &account,
                                   const std::string &password) {
        // The conversion runs over the joined text, so the pieces and the inserted values must all
        // use bare "\n".
        return crlf(
            R"(<div class="col-xs-12 col-xs-offset-0 col-sm-6 col-sm-offset-3 col-md-4 col-md-offset-1 input-box">
<div class="form-container row">
<form class="form" action='/goform/apPortalAuth' method='get' id="loginForm">
<div class="form-group">
<label class="name form-label">)" + label + R"(</label>
<input class="form-control" type="text" name="webUserName" placeholder=")" + account + R"(" maxlength="32">
</div>
<div class="form-group">
<label class="password form-label">Password:</label>
<input class="form-control" type="password" name="webUserPassword"  placeholder=")" + password + R"(" maxlength="32">
</div>
<input id='url' type="text" class="none" name="data">
<input id='info' type="text" class="none" name="info">
<br>
<div class="form-group">
<label class="password form-label"></label>
<button class="btn btn-default btn-primary col-xs-12" id="loginSubmit">Submit</button>
</div>
 </form>
</div>
</div>
)");
    };
    // Needs no parameters: both generators and both editions must give these same bytes.
    const std::string ad1_account_cn = crlf(
        R"(<div class="col-xs-12 col-xs-offset-0 col-sm-6 col-sm-offset-3 col-md-4 col-md-offset-1 input-box">
<div class="form-container row">
<form class="form" action='/goform/apPortalAuth' method='get' id="loginForm">
<div class="form-group">
<label class="name form-label">账号:</label>
<input class="form-control" type="text" name="webUserName" placeholder="请输入您的账号" maxlength="32">
</div>
<div class="form-group">
<label class="password form-label">密码:</label>
<input class="form-control" type="password" name="webUserPassword"  placeholder="请输入您的密码" maxlength="32">
</div>
<input id='url' type="text" class="none" name="data">
<input id='info' type="text" class="none" name="info">
<br>
<div class="form-group">
<label class="password form-label"></label>
<button class="btn btn-default btn-primary col-xs-12" id="loginSubmit">提交</button>
</div>
 </form>
</div>
</div>
)");
    // The access-code form has its own action and its own hidden inputs, acceInfo and
    // accessCodeUrl, so that its element ids do not collide with url and info when both ad1 forms
    // stand on one page.
    const std::string ad1_code_cn = crlf(
        R"(<div class="col-xs-12 col-xs-offset-0 col-sm-6 col-sm-offset-3 col-md-4 col-md-offset-2 input-box accessCode-box">
<div class="form-container row">
<form id="accessCodeForm" action='/goform/apPortalAccessCodeAuth' method='get'>
<div class="form-group">
<label class="password form-label">随机密码:</label>
<input type="password" class="form-control" id="accessCode" name="accessCode" placeholder="请输入您的随机密码" maxlength="32">
<input id='acceInfo' type="text" class="none" name="acceInfo">
</div>
<input id='accessCodeUrl' type="text" class="none" name="data">
<div class="form-group clearfix">
<label class="password form-label"></label>
<button class="btn btn-default btn-primary col-xs-12" id="accessSubmit">提交</button>
</div>
 </form>
</div>
</div>
)");
    // Shared by both generators: the table expects it from the language variant with auth 129 and
    // from the plain one with auth 128.
    const std::string ad1_code_en = crlf(
        R"(<div class="col-xs-12 col-xs-offset-0 col-sm-6 col-sm-offset-3 col-md-4 col-md-offset-2 input-box accessCode-box">
<div class="form-container row">
<form id="accessCodeForm" action='/goform/apPortalAccessCodeAuth' method='get'>
<div class="form-group">
<label class="password form-label">Voucher Code:</label>
<input type="password" class="form-control" id="accessCode" name="accessCode" placeholder="Please Enter Voucher Code" maxlength="32">
<input id='acceInfo' type="text" class="none" name="acceInfo">
</div>
<input id='accessCodeUrl' type="text" class="none" name="data">
<div class="form-group clearfix">
<label class="password form-label"></label>
<button class="btn btn-default btn-primary col-xs-12" id="accessSubmit">Submit</button>
</div>
 </form>
</div>
</div>
)");
    // Unlike the ad1 fragments, the ad2 ones contain no form element and no action, just the
    // inputs and the button. The password placeholder is the one text that varies.
    const auto ad2_account_en = [](const char *password) {
        return crlf(R"(<div style="width:100%;">
<div class="input-group" style="float: left;">
<label class="password form-label">Portal Account:</label>
<input type="text" placeholder="Please Enter Account" name="webUserName">
<input type="password" placeholder=")" +
                    std::string(password) + R"(" name="webUserPassword">
<input id='url' type="text" class="none" name="data">
<input id='info' type="text" class="none" name="info">
</div>
<button class="go-btn" id="loginSubmit">Login</button>
</div>
)");
    };
    const std::string ad2_account_cn = crlf(R"(<div style="width:100%;">
<div class="input-group" style="float: left;">
<label class="password form-label">账户:</label>
<input type="text" placeholder="用户名" name="webUserName">
<input type="password" placeholder="密码" name="webUserPassword">
<input id='url' type="text" class="none" name="data">
<input id='info' type="text" class="none" name="info">
</div>
<button class="go-btn" id="loginSubmit">提交</button>
</div>
)");
    // The parameter is the name under which the browser submits the code, not a visible text. It
    // differs between the editions in the language variant, so a change here changes what the
    // server receives.
    const auto ad2_code_en = [](const std::string &name) {
        return crlf(R"(<div style="width: 100%; margin-top: 20px;">
<div class="input-group" style="float: left;">
<label class="password form-label">Voucher Code:</label>
<input type="password" placeholder="Please Enter Voucher Code" name=")" +
                    name + R"(">
<input id="accessCodeUrl" type="text" class="none" name="data">
<input id='acceInfo' type="text" class="none" name="acceInfo"> </div>
<button class="go-btn" id="accessSubmit">Login</button>
</div>
)");
    };
    const std::string ad2_code_cn = crlf(R"(<div style="width: 100%; margin-top: 20px;">
<div class="input-group" style="float: left;">
<label class="password form-label">随机密码:</label>
<input type="password" placeholder="随机密码" name="accessCode">
<input id="accessCodeUrl" type="text" class="none" name="data">
<input id='acceInfo' type="text" class="none" name="acceInfo"> </div>
<button class="go-btn" id="accessSubmit">提交</button>
</div>
)");
    // These two items have no line end, unlike the visible ones below, so whatever follows them
    // continues on the same line. The table expects them from the plain generator and not from the
    // language variant.
    const std::string hidden_items = "<li class=\"none\"><a href=\"\" id=\"weichat\">微信认证</a></li>"
                                     "<li class=\"none\"><a href=\"\" id=\"QRCode\">微信二维码</a></li>";
    // The three visible items each end in "\r\n". Which of them appear depends on the auth bits,
    // the language, the family and the generator, as the last rows of the table show.
    const std::string weixin = "<li><a id=\"weixin\"></a></li>\r\n";
    const std::string qq = "<li><a  id=\"qq\"></a></li>\r\n";
    const std::string sms = "<li><a  id=\"sms\"></a></li>\r\n";

    // One generation. The language is used twice: it is set as the interface language and, for the
    // language variant, also passed as an argument.
    struct Case {
        // The file name picks the family. ad1 and ad2 have login forms; the rows for ad3 and
        // other.tpl expect none, even with 255.
        const char *tpl;
        bool lang_variant;
        const char *lang;
        // A bit set. In the rows, 1 brings the account form, 128 the access-code form and 16 the
        // SMS item; 129 is 128 + 1 and asks for both forms, and 255 sets the whole byte.
        uint8_t auth;
        // What each placeholder must leave. ad1 puts both forms at WEBACCESS and leaves ACCESSCODE
        // empty, while ad2 uses one placeholder for each form. The row "ad1.tpl" with "en" and 128
        // expects English text, so the language decides and not the template's name.
        std::string webaccess, accesscode, contact;
    } cases[] = {
        {"ad1.tpl", false, "cn", 129, ad1_account_cn + ad1_code_cn, "", hidden_items},
        {"ad1_en.tpl", false, "en", 1,
         ad1_account_en("Portal Account:", en.html_account, "Please Enter Password"), "", hidden_items},
        {"ad1_en.tpl", true, "en", 129,
         ad1_account_en(en.lang_label, "Please Enter Account", en.lang_password) + ad1_code_en, "", ""},
        {"ad1.tpl", true, "cn", 129, ad1_account_cn + ad1_code_cn, "", ""},
        {"ad1.tpl", false, "en", 128, ad1_code_en, "", hidden_items},
        {"ad1.tpl", true, "cn", 0, "", "", ""},
        {"ad2_en.tpl", false, "en", 129, ad2_account_en("Please Enter Password"), ad2_code_en("accessCode"),
         hidden_items},
        {"ad2_en.tpl", true, "en", 129, ad2_account_en(en.lang_ad2_password), ad2_code_en(en.lang_ad2_code), ""},
        {"ad2.tpl", true, "cn", 129, ad2_account_cn, ad2_code_cn, ""},
        {"ad2.tpl", false, "cn", 128, "", ad2_code_cn, hidden_items},
        {"ad3.tpl", false, "cn", 255, "", "", hidden_items + qq + sms},
        {"other.tpl", true, "cn", 255, "", "", weixin + qq + sms},
        {"ad3_en.tpl", true, "en", 255, "", "", weixin},
        {"ad3.tpl", true, "cn", 16, "", "", sms},
        {"ad3.tpl", false, "en", 255, "", "", hidden_items},
    };
    // The rows share the time id 42, which works because generate() removes the old pages before
    // each run.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tpl) + (c.lang_variant ? " lang" : " html") + " " + c.lang +
                     " auth " + std::to_string(c.auth));
        // Must precede the generation, as the plain variant learns the language from nowhere else.
        set_lang(c.lang);
        portal_ad_info ad = make_ad(c.tpl, "42", c.auth);
        // The "=" lines hold no placeholder and are copied as they are, which marks where one
        // section ends and the next begins. The flag stays 0, so mould_url names the template to
        // read.
        const std::string got = generate(ad,
                                         "<%=WEBACCESS%>\n=\n<%=ACCESSCODE%>\n=\n<%=CONTACT%>\n",
                                         c.lang_variant, c.lang);
        // An empty section adds nothing, so with auth 0 the whole page is just "=\n=\n".
        EXPECT_EQ(got, c.webaccess + "=\n" + c.accesscode + "=\n" + c.contact);
    }
}

// The rules of a placeholder line: the prefix is repeated before every
// fragment, the rest of the line dropped, only the first placeholder of the
// table's order expanded, long lines taken in pieces of 511 bytes.
TEST_F(PortalPage, PlaceholderLines)
{
    // The ad has both a title and a logo, so when a line holds the two placeholders and one stays
    // unexpanded, the order of the table is the reason and not a missing value.
    portal_ad_info base = make_ad("lines.tpl", "1", 0);
    put(base.ad_name, "Ad");
    put(base.logo_link, "l.png");
    put(base.navigation_name[0], "A");
    put(base.navigation[0], "a.example");
    put(base.navigation_name[1], "B");
    put(base.navigation_name[3], "D");   // after an empty label: not shown
    put(base.navigation[3], "d.example");

    const std::string logo = "<img src=\"/images/push_images/l.png\" alt=\"zu-vox-img\" class=\"brand\">\r\n";
    // 600 bytes are read as pieces of 511 and 89, and must come out joined with no line end
    // between them.
    const std::string long_text(600, 'x');
    struct Case {
        // In the third row TITLE wins although LOGO stands first on the line, and the unexpanded
        // LOGO is copied as part of the prefix. With 509 dashes, "<%" fills bytes 510 and 511 and
        // the rest falls into the next piece, so nothing is recognised. With 511 dashes the second
        // piece starts with the whole placeholder; its prefix is empty, and the dashes have
        // already been written.
        std::string tpl, want;
    } cases[] = {
        {"    <%=TITLE%> trailing\n", "    Ad\r\n"},
        {"<%=TITLE%><%=LOGO%>\n", "Ad\r\n"},
        {"<b><%=LOGO%><%=TITLE%>\n", "<b><%=LOGO%>Ad\r\n"},
        {"  <%=GUIDE%>\n",
         "  <li class=\"active\"><a href=\"http://a.example\">A</a></li>\r\n"
         "  <li><a href=\"\">B</a></li>\r\n"},
        {"<p>\n  <%=PICLIST%> gone\n</p>\n", "<p>\n</p>\n"},
        {"<%=LOGO%>", logo},   // a last line without its line end
        {"no placeholder\r\n", "no placeholder\r\n"},
        // A placeholder cut by the 511-byte piece boundary is not found.
        {std::string(509, '-') + "<%=TITLE%>\n", std::string(509, '-') + "<%=TITLE%>\n"},
        {std::string(511, '-') + "<%=TITLE%>\n", std::string(511, '-') + "Ad\r\n"},
        {long_text + "\n", long_text + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tpl.substr(0, 40));
        // A fresh copy for each row, because generation replaces mould_url and the next row still
        // has to name lines.tpl.
        portal_ad_info ad = base;
        EXPECT_EQ(generate(ad, c.tpl), c.want);
    }
}

// Every ad text reaches the page escaped, between tags and in attributes.
TEST_F(PortalPage, AdTextsEscaped)
{
    // Holds the five characters that are escaped. At 24 bytes it fits the 32 of ad_name; a longer
    // text would be cut by put() and no longer match.
    const char *evil = "<script>\"x\"&'y'</script>";
    // Each character is replaced once, in one pass: the "&" that starts an entity must not be
    // escaped again.
    const std::string esc = "&lt;script&gt;&quot;x&quot;&amp;&#39;y&#39;&lt;/script&gt;";
    // A link that tries to end its attribute.
    const char *evil_link = "a.example/?q=\" onclick=\"x&<>";
    const std::string esc_link = "http://a.example/?q=&quot; onclick=&quot;x&amp;&lt;&gt;";
    // Three pieces with two gaps: the link goes between pic_head and pic_img, the picture's name
    // between pic_img and pic_tail.
    const std::string pic_head = "<div class=\"play-item active\">\r\n<a href=\"";
    const std::string pic_img = "\"><img alt=\"\" src=\"/images/push_images/p.jpg\" class=\"ad-pic\"></a>\r\n"
                                "<div class=\"play-text\">";
    const std::string pic_tail = "</div>\r\n</div>\r\n";
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing. It lets each row
        // say which field receives the value, whatever that field's size.
        void (*fill)(portal_ad_info &, const char *);
        const char *value;
        std::string tpl, want;
    } cases[] = {
        {"ad_name", [](portal_ad_info &a, const char *v) { put(a.ad_name, v); }, evil,
         "<%=TITLE%>\n", esc + "\r\n"},
        {"navigation_name", [](portal_ad_info &a, const char *v) { put(a.navigation_name[0], v); },
         evil, "<%=GUIDE%>\n",
         "<li class=\"active\"><a href=\"http://n.example\">" + esc + "</a></li>\r\n"},
        {"pic_name", [](portal_ad_info &a, const char *v) { put(a.pic_name[0], v); }, evil,
         "<%=PICLIST%>\n", pic_head + "http://" + pic_img + esc + pic_tail},
        {"copyright", [](portal_ad_info &a, const char *v) { put(a.copyright, v); }, evil,
         "<%=COPYRIGHT%>\n", "&copy;" + esc + "\r\n"},
        {"weixin_id", [](portal_ad_info &a, const char *v) { put(a.weixin_id, v); }, evil,
         "<%=WEIXINICON%>\n",
         "<img src=\"\" width=\"100%\"><div class=\"weixinAccount\">" + esc +
             "</div><div class=\"weixinName\"></div>\r\n"},
        {"weixin_name", [](portal_ad_info &a, const char *v) { put(a.weixin_name, v); }, evil,
         "<%=WEIXINICON%>\n",
         "<img src=\"\" width=\"100%\"><div class=\"weixinAccount\"></div><div class=\"weixinName\">" +
             esc + "</div>\r\n"},
        {"navigation", [](portal_ad_info &a, const char *v) { put(a.navigation[0], v); }, evil_link,
         "<%=GUIDE%>\n", "<li class=\"active\"><a href=\"" + esc_link + "\">N</a></li>\r\n"},
        {"pic_link", [](portal_ad_info &a, const char *v) { put(a.pic_link[0], v); }, evil_link,
         "<%=PICLIST%>\n", pic_head + esc_link + pic_img + pic_tail},
        {"jump_link", [](portal_ad_info &a, const char *v) { put(a.jump_link, v); }, evil_link,
         "<%=REDIRECT%>\n", esc_link + "\r\n"},
        {"refused link", [](portal_ad_info &a, const char *v) { put(a.jump_link, v); },
         "javascript:alert(1)", "<%=REDIRECT%>\n", "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        portal_ad_info ad = make_ad("esc.tpl", "7", 0);
        // Picture and navigation get harmless values first, since an empty picture name or label
        // would leave nothing to compare.
        put(ad.picture[0], "p.jpg");
        put(ad.navigation_name[0], "N");
        put(ad.navigation[0], "n.example");
        // Comes last so that a row can replace one of the defaults above, as the navigation rows
        // do with "N" and "n.example".
        c.fill(ad, c.value);
        // The refused link leaves an empty fragment and not an empty list, so its line end remains
        // and the page is "\r\n".
        EXPECT_EQ(generate(ad, c.tpl), c.want);
    }
}

// Links: http and https only; other schemes refused.
TEST(PortalPageText, Links)
{
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"example.com", "http://example.com"},
        {"", "http://"},
        {"http://a.example/x", "http://a.example/x"},
        {"https://a.example/x", "https://a.example/x"},   // not prefixed again
        {"HTTPS://A.example", "HTTPS://A.example"},
        {"a.example/?next=http://b.example", "http://a.example/?next=http://b.example"},
        {"example.com:8080/login", "http://example.com:8080/login"},
        {"localhost:8080", "http://localhost:8080"},
        {"192.168.0.1", "http://192.168.0.1"},
        {"/local/path", "http:///local/path"},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(1)", ""},
        {"  javascript:alert(1)//http://", ""},
        {"java\tscript:alert(1)", ""},
        {"\x01javascript:alert(1)", ""},
        {"data:text/html,<script>alert(1)</script>", ""},
        {"vbscript:x", ""},
        {"ftp://files.example", ""},
        {"mailto:a@b.example", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(portal_page_link(c.in), c.want);
    }
}

TEST(PortalPageText, EscapeAndNames)
{
    // Bytes above 0x7f pass through unchanged, so UTF-8 characters stay whole.
    EXPECT_EQ(portal_html_escape("a<b>&\"c'\xe4\xb8\xad"), "a&lt;b&gt;&amp;&quot;c&#39;\xe4\xb8\xad");
    // Escaping is not idempotent: "&amp;" becomes "&amp;amp;". A text must therefore be escaped
    // exactly once on its way to the page.
    EXPECT_EQ(portal_html_escape("&amp;"), "&amp;amp;");

    struct Case {
        const char *in;
        // The two answers differ where a slash appears: "a/b.png" is a path but not a name. Each
        // part between slashes must be non-empty, which refuses "a//b" and "a/", though one
        // leading slash is accepted; ".." is refused even as a part.
        bool name, path;
    } cases[] = {
        {"img_P_1234567890123_0.jpg", true, true},
        {"a-b.c", true, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"a/b.png", false, true},
        {"/images/push_images/q.png", false, true},
        {"../etc/passwd", false, false},
        {"a//b", false, false},
        {"a/", false, false},
        {"x\" onerror=\"y", false, false},
        {"http://evil.example/x.png", false, false},
        {"a b", false, false},
        {"\xe4\xb8\xad.png", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(portal_plain_name(c.in), c.name);
        EXPECT_EQ(portal_plain_path(c.in), c.path);
    }
}

// Picture names that are not plain are left out of the page.
TEST_F(PortalPage, PictureNamesPlain)
{
    // Three refused names, each with its own effect: the logo keeps its directory and loses the
    // name, the picture list stops, and the QR code's src becomes empty.
    portal_ad_info ad = make_ad("pic.tpl", "9", 0);
    put(ad.logo_link, "x\" onerror=\"alert(1)");
    put(ad.picture[0], "ok.jpg");
    put(ad.picture[1], "../../etc/passwd");
    // A good name after the refused one. It is missing from the expected page, so the list ends at
    // the refused picture and does not skip over it.
    put(ad.picture[2], "later.jpg");
    put(ad.weixin_qrcode, "javascript:alert(1)");
    const std::string got = generate(ad, "<%=LOGO%>\n<%=PICLIST%>\n<%=WEIXINICON%>\n");
    EXPECT_EQ(got,
              "<img src=\"/images/push_images/\" alt=\"zu-vox-img\" class=\"brand\">\r\n"
              "<div class=\"play-item active\">\r\n<a href=\"http://\"><img alt=\"\" "
              "src=\"/images/push_images/ok.jpg\" class=\"ad-pic\"></a>\r\n"
              "<div class=\"play-text\"></div>\r\n</div>\r\n"
              "<img src=\"\" width=\"100%\"><div class=\"weixinAccount\"></div>"
              "<div class=\"weixinName\"></div>\r\n");
}

// Files: both copies, replaced on regeneration; what a failure leaves.
TEST_F(PortalPage, FilesAndFailures)
{
    // The default ad's page in both directories.
    portal_ad_info def = make_ad("ad3.tpl", "1000000000000", 8);
    // The ad has no name, so TITLE gives an empty fragment, but its line end is still written.
    EXPECT_EQ(generate(def, "<%=TITLE%>\n"), "\r\n");
    EXPECT_STREQ(def.mould_url, "portal_ap_1000000000000.html");
    EXPECT_EQ(root().read("/webroot/portal_ap_1000000000000.html"), "\r\n");

    // Regenerating with flag 1 reads the language's template although
    // mould_url holds the page's name; the page is replaced.
    root().write("/webroot/templates/ad3.tpl", "cn\n");
    // A new name makes the second page differ from the first one.
    put(def.ad_name, "EN");
    // generate() writes this text to ad3_en.tpl, while ad3.tpl holds "cn", so a wrong choice of
    // template would show in the page.
    EXPECT_EQ(generate(def, "en <%=TITLE%>\n", true, "en", 1), "en EN\r\n");
    EXPECT_EQ(root().read("/webroot/portal_ap_1000000000000.html"), "en EN\r\n");
    EXPECT_STREQ(def.mould_url, "portal_ap_1000000000000.html");
    // Called directly because generate() would remove the old pages first. Here "en EN" is still
    // in place and has to be overwritten.
    recombine_ad_lang_html(&def, "cn", 1);
    EXPECT_EQ(root().read("/mnt/s_brcmnand/portal_ap_1000000000000.html"), "cn\n");

    // Failures: no page written, mould_url as it was.
    struct Case {
        // The first five rows have a template that cannot be used and a good id, the others the
        // reverse. Ids may hold digits only, so a letter, a path or an empty text is refused.
        const char *tpl, *time_id;
    } cases[] = {
        {"missing.tpl", "55"},           // no such template
        {"", "55"},
        {"..", "55"},
        {"../ad1.tpl", "55"},
        {"templates/ad1.tpl", "55"},
        {"ad1.tpl", ""},
        {"ad1.tpl", "12a"},
        {"ad1.tpl", "../1"},
        {"ad1.tpl", "12345678901234567"},   // 17 digits: the name would not fit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tpl) + "|" + c.time_id);
        portal_ad_info ad = make_ad(c.tpl, c.time_id, 1);
        // Without this, a page left by an earlier run would look like one written by the failing
        // call.
        remove_pages(c.time_id);
        // Not through generate(), which would create missing.tpl and write to the refused template
        // paths before the call.
        recombine_ad_html(&ad);
        EXPECT_STREQ(ad.mould_url, c.tpl);
        EXPECT_FALSE(root().exists(std::string("/mnt/s_brcmnand/portal_ap_") + c.time_id + ".html"));
        EXPECT_FALSE(root().exists(std::string("/webroot/portal_ap_") + c.time_id + ".html"));
    }
    // 16 digits is the longest id whose page name fits.
    portal_ad_info longest = make_ad("ad1.tpl", "1234567890123456", 1);
    // "portal_ap_" is 10 characters, the id 16 and ".html" 5, in total 31, which with the
    // terminating zero makes 32. One more digit leaves no room for the zero.
    EXPECT_EQ(generate(longest, "<%=TITLE%>\n"), "\r\n");
    EXPECT_STREQ(longest.mould_url, "portal_ap_1234567890123456.html");

    // A page that cannot be created (a directory in its place).
    portal_ad_info blocked = make_ad("ad1.tpl", "66", 1);
    remove_pages("66");
    // A directory cannot be opened for writing even by root, so this failure does not depend on
    // the user who runs the tests, as permission bits would. The pages are removed beforehand
    // because mkdir fails on an existing file.
    ASSERT_EQ(::mkdir(page_path("/mnt/s_brcmnand/", "66").c_str(), 0755), 0);
    recombine_ad_html(&blocked);
    // When the flash page fails, the ad keeps its template name and no web root copy appears
    // either.
    EXPECT_STREQ(blocked.mould_url, "ad1.tpl");
    EXPECT_FALSE(root().exists("/webroot/portal_ap_66.html"));
    ::rmdir(page_path("/mnt/s_brcmnand/", "66").c_str());

    // A web root copy that fails leaves the page on flash.
    portal_ad_info webless = make_ad("ad1.tpl", "67", 1);
    remove_pages("67");
    ASSERT_EQ(::mkdir(page_path("/webroot/", "67").c_str(), 0755), 0);
    // Fixes the template's text, so the page on flash can be compared with a known result.
    root().write("/webroot/templates/ad1.tpl", "<%=TITLE%>\n");
    recombine_ad_html(&webless);
    // The flash page alone decides success: mould_url takes the page's name although the second
    // copy failed.
    EXPECT_STREQ(webless.mould_url, "portal_ap_67.html");
    EXPECT_EQ(root().read("/mnt/s_brcmnand/portal_ap_67.html"), "\r\n");
    ::rmdir(page_path("/webroot/", "67").c_str());

    // A null language generates nothing.
    portal_ad_info nolang = make_ad("ad1.tpl", "68", 1);
    remove_pages("68");
    // Called directly, as generate() would hand the null pointer to strncmp when choosing the
    // template.
    recombine_ad_lang_html(&nolang, nullptr, 1);
    EXPECT_STREQ(nolang.mould_url, "ad1.tpl");
    EXPECT_FALSE(root().exists("/mnt/s_brcmnand/portal_ap_68.html"));
}

// Fields filled to their last byte (no terminating zero, as a peer may send
// them) are read within the field.
TEST_F(PortalPage, UnterminatedFields)
{
    portal_ad_info ad = make_ad("full.tpl", "70", 0);
    // Fills all the bytes, including the one that put() would have kept for the zero. A read that
    // went on to the next zero would bring neighbouring fields into the page.
    std::memset(ad.ad_name, 'n', sizeof ad.ad_name);
    std::memset(ad.copyright, 'c', sizeof ad.copyright);
    // Sixteen digits, the longest id accepted, so the page's name is at its full length too.
    std::memset(ad.time_id, '1', 16);
    // The counts 32 and 256 are the sizes of the two fields: each text must appear complete and
    // stop exactly at its end.
    EXPECT_EQ(generate(ad, "<%=TITLE%>\n<%=COPYRIGHT%>\n"),
              std::string(32, 'n') + "\r\n&copy;" + std::string(256, 'c') + "\r\n");
    EXPECT_STREQ(ad.mould_url, "portal_ap_1111111111111111.html");
}

} // namespace
