// The configuration stage of a run: the new site's copy of the template's
// configuration file is made to name the site's database and domain.
#ifndef DORNIS_PROVISIONING_CONFIG_STAGE_H_
#define DORNIS_PROVISIONING_CONFIG_STAGE_H_

#include <string>

#include "provisioning/batch.h"
#include "provisioning/failure_log.h"
#include "provisioning/site_job.h"

namespace dornis {

// The configuration file of one site: `ConfigFile` with every occurrence of
// `TemplateDir` replaced by the site's directory.
std::string ConfigPathFor(const TSiteJob& job, const TDomainNames& names,
                          CodePage code_page);

// Rewrites the site's configuration file: every `DbNameField` becomes
// `DbName`, then every `DomainField` becomes "www." + `Domain`, with the
// replacement rule of text_replace.h. The file keeps its encoding and mark:
// 8-bit text (line breaks made the platform's own), UTF-8 or UTF-16 (line
// breaks kept). A marked file whose content is not valid in its encoding is
// left as it was and gets the domain a kMsgConfigFailed line in `log`; a
// marked file with nothing after the mark is left alone.
// Throws Error naming the file when it cannot be opened, read or written.
void RewriteSiteConfig(const TSiteJob& job, const TDomainNames& names,
                       const TRunContext& context, FailureLog* log);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_CONFIG_STAGE_H_
