/*
 * What of an ad's texts may reach a login page, and in which form: every
 * text is HTML-escaped (it lands in element text and in quoted attribute
 * values alike), links are only ever http or https URLs, and picture names
 * are plain names. Pure functions of their argument; the page generator
 * (portal_page.cpp) and its tests use them.
 */
#ifndef PORTAL_PAGE_TEXT_H
#define PORTAL_PAGE_TEXT_H

#include <stddef.h>
#include <string.h>

#include <string>
#include <string_view>

/* A fixed text field of a record as a view, bounded by the field's size
 * (peers send fields without a terminating zero). */
template <size_t N>
inline std::string_view portal_field(const char (&f)[N])
{
    return {f, strnlen(f, N)};
}

/* The text with &, <, >, " and ' replaced by their character references:
 * safe both between tags and inside a quoted attribute value. */
std::string portal_html_escape(std::string_view text);

/*
 * The link written for a link field (a navigation address, a picture link,
 * the redirect address), not yet escaped:
 *  - a text that starts with "http://" or "https://" (any letter case) as it
 *    stands;
 *  - a text that names any other scheme ("javascript:", "data:", "ftp:" ...;
 *    "host:port" is no scheme) is refused: "";
 *  - anything else, the empty text included, with "http://" put in front.
 */
std::string portal_page_link(std::string_view text);

/* A plain file name: not empty, only letters, digits, ".", "_" and "-", not
 * "." or "..". */
bool portal_plain_name(std::string_view name);

/* A plain path of such names joined by "/" (a leading "/" allowed; no empty,
 * "." or ".." step). */
bool portal_plain_path(std::string_view path);

#endif /* PORTAL_PAGE_TEXT_H */
