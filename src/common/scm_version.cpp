#include "common/scm_version.h"

// The build passes the values in; a tree without source control gets placeholders.
#ifndef QB_SCM_TAG
#define QB_SCM_TAG "unknown"
#endif
#ifndef QB_SCM_BRANCH
#define QB_SCM_BRANCH "unknown"
#endif
#ifndef QB_SCM_HASH
#define QB_SCM_HASH "unknown"
#endif
#ifndef QB_SCM_DATE
#define QB_SCM_DATE "unknown"
#endif

const char* g_scm_tag_str = QB_SCM_TAG;
const char* g_scm_branch_str = QB_SCM_BRANCH;
const char* g_scm_hash_str = QB_SCM_HASH;
const char* g_scm_date_str = QB_SCM_DATE;
