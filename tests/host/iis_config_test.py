"""kavrel-install.exe --web-server iis under Wine: the web.config it writes into the installation
folder is well-formed XML holding what IIS reads (the CGI handler mapping to kavrelrun.exe,
request filtering of the installation's own files), and the appcmd lines it prints allow that
same program. The folders' names hold blanks and parentheses, as C:\\Program Files (x86) does."""

import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from support.command_line import ARGS, main

PASSWORD = "s3cret webmaster"


def run(*args, cwd=None):
    done = subprocess.run([ARGS.wine_run, ARGS.host, *args], cwd=cwd, input=PASSWORD.encode(), capture_output=True,
                          timeout=180)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


class IisConfiguration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run("--help")  # wine-run makes the prefix on first use
        prefix = os.environ.get("KAVREL_WINEPREFIX") or os.path.join(ARGS.build, "wineprefix")
        cls.here = tempfile.mkdtemp(prefix="kavrel-iis-", dir=os.path.join(prefix, "drive_c"))
        cls.there = "C:\\" + os.path.basename(cls.here)
        cls.installation = cls.there + "\\Kavrel Site (x86)\\cgi-bin"
        settings = os.path.join(cls.here, "settings.ini")
        with open(settings, "w") as f:
            f.write(f"[Settings]\nInstallationDirectory = {cls.installation}\n"
                    f"RootDirectory = {cls.there}\\Kavrel Site (x86)\\data\n")
        cls.status, cls.out, cls.err = run("--product", "Z:" + ARGS.product.replace("/", "\\"), "--settings",
                                           cls.there + "\\settings.ini", "--password-stdin", "--web-server", "iis",
                                           "--url-path", "/shop/kavrel", cwd=cls.here)
        cls.web_config = os.path.join(cls.here, "Kavrel Site (x86)", "cgi-bin", "web.config")
        cls.launcher = os.path.join(os.path.dirname(ARGS.host), "kavrelrun.exe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.here, ignore_errors=True)

    def test_the_web_config_maps_the_entry_to_kavrelrun_as_a_cgi_program(self):
        self.assertEqual(self.status, 0, self.out + self.err)
        root = ElementTree.parse(self.web_config).getroot()
        self.assertEqual(root.tag, "configuration")
        handlers = root.find("system.webServer/handlers")
        self.assertIn("Execute", handlers.get("accessPolicy"))
        (handler,) = handlers.findall("add")
        self.assertEqual((handler.get("path"), handler.get("verb"), handler.get("modules")), ("kavrel.cgi", "*", "CgiModule"))
        processor = handler.get("scriptProcessor")
        # The program beside kavrel-install, quoted so that its blanks do not split it.
        self.assertTrue(processor.startswith('"') and processor.endswith('"'), processor)
        self.assertTrue(processor[1:-1].lower().endswith("\\kavrelrun.exe"), processor)
        self.assertTrue(os.path.isfile(self.launcher))

    def test_request_filtering_refuses_the_installations_own_files(self):
        filtering = ElementTree.parse(self.web_config).getroot().find("system.webServer/security/requestFiltering")
        refused = {e.get("fileExtension") for e in filtering.findall("fileExtensions/add") if e.get("allowed") == "false"}
        self.assertLessEqual({".pl", ".cfg", ".pwd"}, refused)
        hidden = {e.get("segment") for e in filtering.findall("hiddenSegments/add")}
        self.assertLessEqual({"install-summary.txt", ".kavrel-install.journal"}, hidden)
        sequences = {e.get("sequence") for e in filtering.findall("denyUrlSequences/add")}
        self.assertIn("kavrel.cfg.", sequences)  # the numbered backups kavrel.cfg.0 to .499

    def test_the_appcmd_lines_allow_that_program_and_map_the_url_to_the_folder(self):
        processor = ElementTree.parse(self.web_config).getroot().find("system.webServer/handlers/add").get(
            "scriptProcessor")
        lines = [line.strip() for line in self.out.splitlines() if "appcmd.exe" in line]
        appcmd = "%windir%\\system32\\inetsrv\\appcmd.exe"
        self.assertEqual(len(lines), 3, self.out)
        self.assertEqual(lines[0], appcmd + " unlock config /section:system.webServer/handlers")
        # The restriction names exactly the handler's program (appcmd reads \" as a quote).
        self.assertIn("/section:isapiCgiRestriction /+\"[path='" + processor.replace('"', '\\"') + "',", lines[1])
        self.assertEqual(lines[2], appcmd + ' add vdir /app.name:"Default Web Site/" /path:/shop/kavrel '
                                            f'/physicalPath:"{self.installation}"')

    def test_a_posix_web_server_is_refused_here(self):
        status, _, err = run("--product", "Z:" + ARGS.product.replace("/", "\\"), "--settings",
                             self.there + "\\settings.ini", "--password-stdin", "--web-server", "apache", cwd=self.here)
        self.assertEqual(status, 2, err)
        self.assertIn("writes configurations for iis", err)


if __name__ == "__main__":
    main(required=("--host", "--wine-run", "--product", "--build"), absolute=("host",))
