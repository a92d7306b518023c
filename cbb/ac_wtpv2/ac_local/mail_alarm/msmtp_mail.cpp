/*
 * The msmtp transport of the alarm mail: TLS on port 465 through the
 * platform's msmtp program.
 *
 * Its configuration holds the account's password, so both files are created
 * with mode 0600 for the one send and removed when msmtp has ended. msmtp is
 * started without a shell, with an argument vector (the recipient after
 * "--", so it can never be read as an option), its standard input the mail
 * file; the send waits for it (bounded), which also keeps a second send from
 * rewriting the files under a running msmtp.
 */
#include "mail_alarm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ac_env.h"
#include "ac_spawn.h"
#include "acwtp.h"
#include "pc_alarm.h"

namespace {

constexpr const char *kCfgFile = "/var/msmtp.cfg";
constexpr const char *kMailFile = "/var/msmtp.mail";
constexpr const char *kTestCfgFile = "/var/msmtpfortest.cfg";
constexpr const char *kTestMailFile = "/var/msmtpfortest.mail";
/* msmtp's own time-outs end it long before; this only bounds a hang. */
constexpr int kMsmtpWaitSecs = 120;

/* A value of msmtp's configuration in double quotes, `"` and `\` escaped. */
std::string quoted(const std::string &v)
{
    std::string out = "\"";
    for (char ch : v) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

/* Writes a file that only its owner may read (root applied). */
bool write_private(const char *path, const std::string &text)
{
    const std::string full = ac_path(path);
    unlink(full.c_str());
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    size_t off = 0;
    while (ok && off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            off += static_cast<size_t>(n);
    }
    if (close(fd) != 0)
        ok = false;
    if (!ok)
        unlink(full.c_str());
    return ok;
}

/* Runs msmtp with the files; its exit status, or a negative value when it
 * could not run or did not end in time. */
int run_msmtp(const char *cfg, const char *mail, const char *to)
{
    const std::string cfg_path = ac_path(cfg), mail_path = ac_path(mail);
    const char *argv[] = {"msmtp", "-C", cfg_path.c_str(), "--", to, nullptr};
    int rc = ac_run_program(argv, mail_path.c_str(), kMsmtpWaitSecs);
    if (rc == -1)
        AC_ERR("invalid cmd [msmtp]: %s\n", strerror(errno));
    return rc;
}

int msmtp_send(const MAIL_INFO_SMTP *info, const std::string &body, const char *cfg, const char *mail)
{
    if (!info) {
        AC_ERR("mail_info is NULL\n");
        return 0;
    }
    if (!mail_account_ok(info)) {
        AC_ERR("mail account of %s holds a control character or an option: not used\n",
               alarm_printable(info->mail_file_path).c_str());
        return 0;
    }
    std::string cfg_text = msmtp_cfg_text(info);
    bool ok = write_private(cfg, cfg_text);
    explicit_bzero(cfg_text.data(), cfg_text.size());
    if (!ok) {
        AC_ERR("fopen the MSMTP_CFG_FILE failed: %s\n", strerror(errno));
        return 0;
    }
    if (!write_private(mail, msmtp_mail_text(info, body))) {
        AC_ERR("fopen the MSMTP_MAIL_FILE failed: %s\n", strerror(errno));
        unlink(ac_path(cfg).c_str());
        return 0;
    }
    int status = run_msmtp(cfg, mail, info->to_mail);
    unlink(ac_path(cfg).c_str());
    unlink(ac_path(mail).c_str());
    if (status != 0) {
        AC_ERR("msmtp failed (status %d)\n", status);
        return 0;
    }
    return 1;
}

} // namespace

std::string msmtp_cfg_text(const MAIL_INFO_SMTP *info)
{
    std::string t;
    t += "defaults\n";
    t += "tls on\n";
    t += "tls_certcheck on\n";
    t += "tls_trust_file " + quoted(ac_path(MAIL_TRUST_FILE)) + "\n";
    t += "tls_starttls off\n";
    t += "\n";
    t += "account default\n";
    t += std::string("host ") + info->server_host + "\n";
    t += "port 465\n";
    t += std::string("from ") + info->from_mail + "\n";
    t += "auth on\n";
    t += std::string("user ") + info->from_mail + "\n";
    t += "password " + quoted(info->user_password) + "\n";
    return t;
}

std::string msmtp_mail_text(const MAIL_INFO_SMTP *info, const std::string &body)
{
    return std::string("TO:") + info->to_mail + "\nFROM:" + info->from_mail + "\nSUBJECT:" + info->subject +
           "\n\n" + body;
}

int send_alarm_mail(const MAIL_INFO_SMTP *info, const std::string &body)
{
    return msmtp_send(info, body, kCfgFile, kMailFile);
}

int test_send_mail(const MAIL_INFO_SMTP *info, const std::string &body)
{
    int ok = msmtp_send(info, body, kTestCfgFile, kTestMailFile);
    if (ok)
        printf("Test send mail success...\n");
    return ok;
}
