/*
 * Stand-ins for the portal's page generation, not built yet: it does
 * nothing. Weak, and linked only into apmgrd and the unit tests that need
 * it. The issue that builds it deletes its entry.
 */
#include "ac_sql_portal.h"
#include "portal_page.h"

/* The default ad's page. */
__attribute__((weak)) void recombine_ad_lang_html(portal_ad_info *, const char *, int)
{
}

__attribute__((weak)) void recombine_ad_html(portal_ad_info *)
{
}
