#pragma once

// Source-control identity of the build, fixed when the build is configured.
extern const char* g_scm_tag_str;
extern const char* g_scm_branch_str;
extern const char* g_scm_hash_str;
extern const char* g_scm_date_str;
