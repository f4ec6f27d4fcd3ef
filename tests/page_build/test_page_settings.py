"""The page's build settings: values given to CMake reach the built page, and
changing one in an existing build folder builds the page again.

The test configures a copy of the source tree (without build folders, with
the front end's installed packages linked in) in a scratch folder, so its
page build never touches the tree's own frontend/dist.
"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("TIRNEL_SOURCE_DIR", "")
SKIP = shutil.ignore_patterns(".git", "build*", "node_modules", "dist")

SETTINGS = {
    "TIRNEL_LAUNCHER_VERSION": "7.31.59",
    # The web-site mirror base https://HOST/downloads/v2 must stay 31 characters.
    "TIRNEL_WEBSITE_HOST": "maker.test",
    "TIRNEL_CHAT_INVITE_URL": "https://chat.a1.test/invite/a1",
    "TIRNEL_VIDEO_CHANNEL_URL": "https://video.a1.test/@a1/videos",
    "TIRNEL_CROWDFUNDING_URL": "https://fund.a1.test/a1",
}


class PageSettings(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tirnel-page-settings-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.src = os.path.join(self.tmp, "src")
        self.build = os.path.join(self.tmp, "build")
        shutil.copytree(SOURCE, self.src, ignore=SKIP, symlinks=True)
        os.symlink(os.path.join(SOURCE, "frontend", "node_modules"), os.path.join(self.src, "frontend", "node_modules"))

    def run_tool(self, *args):
        done = subprocess.run(args, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def configure(self, settings):
        self.run_tool("cmake", "-S", self.src, "-B", self.build, "-G", "Ninja", "-DTIRNEL_BUILD_TESTS=OFF",
                      "-DTIRNEL_BUILD_BENCH=OFF", *(f"-D{k}={v}" for k, v in settings.items()))

    def build_page(self):
        """The page's script after building the page target."""
        self.run_tool("cmake", "--build", self.build, "--target", "frontend_dist")
        [script] = glob.glob(os.path.join(self.src, "frontend", "dist", "assets", "index-*.js"))
        with open(script) as f:
            return f.read()

    def test_settings_reach_the_page_and_a_change_rebuilds_it(self):
        self.configure(SETTINGS)
        page = self.build_page()
        for name, value in SETTINGS.items():
            with self.subTest(name):
                self.assertTrue(value in page, f"{value} is not in the page")
        self.assertFalse("ws.invalid" in page or "0.2.13" in page, "a default setting is in the page")

        # Nothing changed: the page is not built again.
        self.assertIn("no work to do", self.run_tool("cmake", "--build", self.build, "--target", "frontend_dist"))

        changed = {"TIRNEL_CROWDFUNDING_URL": "https://fund.a1.test/b2", "TIRNEL_LAUNCHER_VERSION": "7.31.60"}
        self.configure(changed)
        page = self.build_page()
        for name, value in changed.items():
            with self.subTest(changed=name):
                self.assertTrue(value in page, f"{value} is not in the page")
                self.assertFalse(SETTINGS[name] in page, f"the old {SETTINGS[name]} is still in the page")

if __name__ == "__main__":
    unittest.main()
