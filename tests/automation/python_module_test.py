"""The Python module over the C interface, on the SANE test scanner and a settings store of
the test's own (AUTOTALLIX_SETTINGS, SANE_CONFIG_DIR and AUTOTALLIX_LIBRARY come from CTest)."""
import os
import sys
import tempfile
import threading
import unittest

import autotallix


class SettingsTest(unittest.TestCase):
    def test_a_setting_reads_back_and_a_value_the_component_cannot_use_is_refused(self):
        autotallix.set_setting("DPI", "3")
        self.assertEqual(autotallix.get_setting("dpi"), "3")
        self.assertIsNone(autotallix.get_setting("NoSuchKey"))
        for key, value, number in [("DPI", "7", 9), ("PixelType", "grey", 13), ("Overwrite", "False", 13), ("OcrLanguage", "e!", 5), ("PixelType", "4", 380),
                                   ("AddToTallix", "maybe", 13)]:
            with self.subTest(key=key, value=value):
                with self.assertRaises(autotallix.Error) as raised:
                    autotallix.set_setting(key, value)
                self.assertEqual(raised.exception.number, number)
                self.assertIn(key, raised.exception.description)
        self.assertEqual(autotallix.get_setting("DPI"), "3")


class ScannerTest(unittest.TestCase):
    def test_the_test_scanner_is_listed_and_chosen_with_its_feeder(self):
        found = {scanner.device: scanner for scanner in autotallix.list_scanners()}
        self.assertIn("test:0", found)
        self.assertIn("Automatic Document Feeder", found["test:0"].sources)
        autotallix.choose_scanner("test:0", "Automatic Document Feeder")
        self.assertEqual(autotallix.get_setting("ScannerDevice"), "test:0")
        self.assertEqual(autotallix.get_setting("ScannerSource"), "Automatic Document Feeder")

    def test_an_unknown_device_or_source_is_an_error_and_keeps_the_choice(self):
        autotallix.choose_scanner("test:0")
        for device, source, number in [("nosuch:0", None, 1010), ("test:0", "Tray 9", 5)]:
            with self.subTest(device=device, source=source):
                with self.assertRaises(autotallix.Error) as raised:
                    autotallix.choose_scanner(device, source)
                self.assertEqual(raised.exception.number, number)
        self.assertEqual(autotallix.get_setting("ScannerDevice"), "test:0")


class TallixClassTest(unittest.TestCase):
    def test_properties_keep_their_own_text_and_null_is_error_94(self):
        with autotallix.TallixClass() as scanner:
            scanner.strPath = "/srv/in"
            scanner.strFileName = "Name"
            scanner.MyProperty = "ünïcode"
            scanner.intPeriod = 12
            self.assertEqual((scanner.strPath, scanner.strFileName, scanner.MyProperty, scanner.intPeriod),
                             ("/srv/in", "Name", "ünïcode", 12))
            with self.assertRaises(autotallix.Error) as raised:
                scanner.fnTallixCmd(None, "Doc")
            self.assertEqual(raised.exception.number, 94)

    def test_a_scan_reports_progress_and_gives_its_pdf(self):
        autotallix.choose_scanner("test:0", "Automatic Document Feeder")
        with tempfile.TemporaryDirectory() as folder:
            autotallix.set_setting("AppPath", folder)
            steps = []
            with autotallix.TallixClass() as scanner:
                scanner.on_progress = lambda phase, done, total: steps.append((phase, done))
                autotallix.set_setting("SkipBlankPages", "1")
                self.assertEqual(scanner.fnTallixCmd(folder, "Doc"), 0)
                autotallix.set_setting("SkipBlankPages", "0")
                self.assertEqual(scanner.last_pdf, os.path.join(folder, "Doc.pdf"))
                self.assertTrue(os.path.isfile(scanner.last_pdf))
                self.assertEqual(scanner.blank_pages_left_out, 0, "the test scanner's grid is on every page")
            # Something while the first page comes, each page, the batch's end; every step to its end.
            scanned = [done for phase, done in steps if phase == autotallix.Phase.SCANNING]
            self.assertEqual(scanned, [0] + list(range(1, 11)) + [10])
            self.assertEqual([done for phase, done in steps if phase == autotallix.Phase.CONVERTING], [0, 1])
        self.assertEqual(autotallix.objects_alive(), 0)

    def test_a_cancel_from_another_thread_keeps_the_pages_so_far(self):
        autotallix.choose_scanner("test:0", "Automatic Document Feeder")
        with tempfile.TemporaryDirectory() as folder:
            autotallix.set_setting("AppPath", folder)
            reached, cancelled = threading.Event(), threading.Event()
            with autotallix.TallixClass() as scanner:
                def hold_at_page_two(phase, done, _total):
                    if phase == autotallix.Phase.SCANNING and done == 2:
                        reached.set()
                        self.assertTrue(cancelled.wait(60))

                def cancel_when_reached():
                    self.assertTrue(reached.wait(60))
                    scanner.cancel()
                    cancelled.set()

                scanner.on_progress = hold_at_page_two
                other = threading.Thread(target=cancel_when_reached)
                other.start()
                status = scanner.fnTallixCmd(folder, "Doc")
                other.join()
                self.assertEqual(status, 1)
                self.assertTrue(os.path.isfile(scanner.last_pdf))
            with open(os.path.join(folder, "AutoTallix.log"), encoding="utf-8") as log:
                last = log.read().splitlines()[-1]
            self.assertRegex(last, r"\tScan cancelled after [2-9] pages$")

    def test_a_failed_job_says_why_in_its_messages_and_last_error(self):
        autotallix.choose_scanner("test:0", "Automatic Document Feeder")
        with tempfile.TemporaryDirectory() as folder:
            autotallix.set_setting("AppPath", folder)
            missing = os.path.join(folder, "no-such-folder")
            with autotallix.TallixClass() as scanner:
                self.assertEqual(scanner.fnTallixCmd(missing, "Doc"), 1)
                messages = scanner.messages
                self.assertEqual(messages[-1], autotallix.Message(1, "Scan error", ""))
                why = [m for m in messages if m.code == 9]
                self.assertTrue(why, messages)
                self.assertIn(missing, why[0].text)
                self.assertIsInstance(why[0].detail, str)
                self.assertIn(missing, scanner.last_error)
                # Kept after the job, until the next one.
                self.assertEqual(scanner.messages, messages)
                self.assertEqual(scanner.fnTallixCmd(folder, "Doc"), 0)
                self.assertEqual([m.code for m in scanner.messages], [0])
                self.assertEqual(scanner.last_error, "")

    def test_a_progress_callback_that_raises_stops_the_job_and_its_exception_is_raised(self):
        autotallix.choose_scanner("test:0", "Automatic Document Feeder")
        unraisable = []
        previous_hook, sys.unraisablehook = sys.unraisablehook, unraisable.append
        try:
            with tempfile.TemporaryDirectory() as folder:
                autotallix.set_setting("AppPath", folder)
                calls = []
                with autotallix.TallixClass() as scanner:
                    def fail_at_page_two(phase, done, _total):
                        calls.append((phase, done))
                        if phase == autotallix.Phase.SCANNING and done == 2:
                            raise ValueError("the host's own fault")

                    scanner.on_progress = fail_at_page_two
                    with self.assertRaises(ValueError):
                        scanner.fnTallixCmd(folder, "Doc")
                    self.assertLess(len(calls), 5, "no call after the hook failed")
                    self.assertTrue(os.path.isfile(scanner.last_pdf))
                    self.assertRegex(scanner.messages[-1].text, r"^Scan cancelled after [2-9] pages$")
        finally:
            sys.unraisablehook = previous_hook
        self.assertEqual(unraisable, [])

    def test_the_error_type_is_a_runtime_error_and_hides_no_built_in(self):
        self.assertTrue(issubclass(autotallix.Error, RuntimeError))
        self.assertIsNot(autotallix.Error, RuntimeError)
        namespace = {}
        exec("from autotallix import *", namespace)
        self.assertNotIn("RuntimeError", namespace)


if __name__ == "__main__":
    unittest.main()
