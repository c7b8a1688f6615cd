#!/usr/bin/python3
# One run of dornis-batch on the host, in one step: its scratch files
# (statements, the report, in check mode the settings the run would write)
# in a private directory that is gone afterwards, whatever happened.

DOCUMENTATION = r"""
module: dornis_batch
short_description: Runs dornis-batch on a list of domains and returns its report
description:
  - Provisions (or with I(remove), takes back) the domains with dornis-batch
    and returns the report of C(dornis-batch --report).
  - In check mode the run is C(--dry-run) with the settings given in
    I(settings_text); a removal is not previewed.
  - C(changed) when a site was made (in check mode, would be) or removed.
  - Fails on an error that ended the run (exit 2); failure lines (exit 1)
    are in the report, not a failure.
options:
  batch: {description: dornis-batch on the host, type: path, required: true}
  settings: {description: the host's dornis.ini, type: path, required: true}
  settings_text: {description: the dornis.ini a check-mode run previews with, type: str}
  domains: {description: the domains, one a line, type: list, elements: str, required: true}
  statements: {description: SQL run for each domain, type: list, elements: str, default: []}
  remove: {description: take the domains back instead, type: bool, default: false}
"""

import json
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule


def write_private(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            batch=dict(type="path", required=True),
            settings=dict(type="path", required=True),
            settings_text=dict(type="str", no_log=True),
            domains=dict(type="list", elements="str", required=True),
            statements=dict(type="list", elements="str", default=[]),
            remove=dict(type="bool", default=False),
        ),
        supports_check_mode=True,
    )
    p = module.params
    if not os.path.exists(p["batch"]):
        module.exit_json(changed=False, skipped=True, msg="%s is not installed" % p["batch"])
    if p["remove"] and module.check_mode:
        module.exit_json(changed=False, skipped=True, msg="a removal is not previewed")
    if not p["domains"]:
        module.exit_json(changed=False, skipped=True, msg="no domains")

    work = tempfile.mkdtemp(prefix="dornis.")
    try:
        settings = p["settings"]
        if module.check_mode:
            settings = os.path.join(work, "dornis.ini")
            write_private(settings, p["settings_text"] or "")
        report_path = os.path.join(work, "report.json")
        argv = [p["batch"], "--settings", settings, "--domains", "-", "--report", report_path]
        if p["remove"]:
            argv.append("--remove")
        else:
            statements = os.path.join(work, "statements.txt")
            write_private(statements, "".join(s + "\n" for s in p["statements"]))
            argv += ["--statements", statements]
            if module.check_mode:
                argv.append("--dry-run")
        rc, out, err = module.run_command(
            argv, data="\n".join(p["domains"]) + "\n", binary_data=True, encoding="utf-8")
        try:
            with open(report_path, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError):
            report = None
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if report is None:
        report = {"exit": rc, "error": err.strip() or out.strip()}
    done = report.get("removed" if p["remove"] else "made") or []
    # (Not "rc": Ansible fails a result whose rc is not 0, and exit 1 is no failure.)
    result = dict(changed=bool(done), exit=rc, report=report, stdout=out, stderr=err)
    # 1: failure lines, in the report; anything else ended the run.
    if rc not in (0, 1):
        module.fail_json(msg=report.get("error") or err.strip() or "dornis-batch: exit %d" % rc,
                         **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
