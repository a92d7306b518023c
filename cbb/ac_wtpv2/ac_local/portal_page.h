/*
 * Login pages of the portal ads: each page is expanded from an HTML template
 * under "/webroot/templates/", written to flash as "portal_ap_<time id>.html"
 * and copied into the web root. Callers: the ad store (default ad and
 * language switch) and the add/modify request handlers, local and remote.
 */
#ifndef PORTAL_PAGE_H
#define PORTAL_PAGE_H

/* Defined by the ad store (ac_sql_portal.h). */
struct portal_ad_info;

/*
 * Generates the page of an administrator's ad from the template its
 * mould_url names. On success mould_url holds the page's name; on any
 * failure (bad template or time id, missing template, unwritable page) no
 * page is written and mould_url is left as it was. Nothing is returned.
 */
void recombine_ad_html(portal_ad_info *ad);

/*
 * The same for the default ad. With a non-zero flag the template is
 * "ad3.tpl" when lang starts with "cn", else "ad3_en.tpl"; with flag 0 it is
 * mould_url. A null lang generates nothing.
 */
void recombine_ad_lang_html(portal_ad_info *ad, const char *lang, int flag);

#endif /* PORTAL_PAGE_H */
