"""A second launch whose running instance does not take its arguments (stopped, its main loop held
up, or gone while taking them) ends by itself: exit code 1, one line on standard error, and no
instance of its own. A launch whose arguments were taken ends with 0, whatever the instance
answered.
"""
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session  # noqa: E402

IDENTIFIER = "app.tellowisp.Tellowisp"

# An instance whose main loop never runs: it holds the program's name on the bus, and every
# call to it (the actions a launch asks for, the command line it hands over) waits unanswered.
BLOCKED_INSTANCE = f"""
import sys, time
from gi.repository import Gio
app = Gio.Application(application_id="{IDENTIFIER}", flags=Gio.ApplicationFlags.HANDLES_COMMAND_LINE)
app.register(None)
print("ready", flush=True)
time.sleep(600)
"""

# An instance that answers the bus like the program's and reports ready; what it does with a
# handed-over command line is ANSWER: "exit" ends it while it takes the arguments (the launch's
# call gets no reply), a number is the status it answers with.
ANSWERING_INSTANCE = f"""
import os, sys
from gi.repository import Gio
answer = sys.argv[1]
app = Gio.Application(application_id="{IDENTIFIER}", flags=Gio.ApplicationFlags.HANDLES_COMMAND_LINE)
def command_line(app, cmdline):
    if cmdline.get_is_remote():
        if answer == "exit":
            os._exit(0)
        return int(answer)
    app.hold()
    print("ready", flush=True)
    return 0
app.connect("command-line", command_line)
app.run([sys.argv[0]])
"""


@unittest.skipUnless(os.environ.get("TELLOWISP_BIN"), "TELLOWISP_BIN not set")
class SecondLaunch(unittest.TestCase):
    def second_launch(self, s):
        """Runs `--toggle` against the running instance; gives (exit code, seconds, standard error).
        A launch that does not end within 60 s fails the test (and is killed)."""
        launch = s.launch(s.program, "--toggle")
        started = time.monotonic()
        try:
            code = launch.wait(timeout=60)
        except subprocess.TimeoutExpired:
            windows = s.windows().count('"Tellowisp Dictation"')
            launch.stop()
            self.fail(f"the second launch did not end within 60 s (overlay windows meanwhile: {windows}):\n"
                      + launch.stderr())
        return code, time.monotonic() - started, launch.stderr()

    def expect_ended_alone(self, s, result):
        code, seconds, stderr = result
        print(f"second launch ended after {seconds:.1f} s with status {code}", file=sys.stderr)
        self.assertEqual(code, 1, stderr)
        lines = stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, stderr)
        self.assertIn("the running instance did not take the arguments", lines[0])
        # It made nothing of its own: the only overlay window is the running instance's, if any.
        self.assertLessEqual(s.windows().count('"Tellowisp Dictation"'), 1)

    def test_against_a_stopped_instance(self):
        with Session("second-launch-stopped") as s:
            app = s.launch(s.program)
            s.wait_window("Tellowisp Dictation", timeout=90)
            # Taken by the instance while it answers: 0, and nothing on standard error.
            code, _, stderr = s.run(s.program, "--cancel", timeout=60)
            self.assertEqual((code, stderr), (0, ""))
            os.kill(app.proc.pid, signal.SIGSTOP)
            try:
                self.expect_ended_alone(s, self.second_launch(s))
            finally:
                os.kill(app.proc.pid, signal.SIGCONT)

    def test_against_an_instance_whose_main_loop_is_held_up(self):
        with Session("second-launch-blocked") as s:
            python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
            holder = subprocess.Popen([python, "-c", BLOCKED_INSTANCE], env=s.env, stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(holder.stdout.readline().strip(), "ready")
                result = self.second_launch(s)
                self.expect_ended_alone(s, result)
                self.assertIsNone(s.window("Tellowisp Dictation"), "the second launch made windows of its own")
            finally:
                holder.kill()
                holder.wait()
                holder.stdout.close()

    def answering_instance(self, s, answer):
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        holder = subprocess.Popen([python, "-c", ANSWERING_INSTANCE, answer], env=s.env, stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "ready")
        return holder

    def test_against_an_instance_that_ends_while_taking_the_arguments(self):
        with Session("second-launch-gone") as s:
            self.answering_instance(s, "exit")
            self.expect_ended_alone(s, self.second_launch(s))
            self.assertIsNone(s.window("Tellowisp Dictation"), "the second launch made windows of its own")

    def test_arguments_taken_end_the_launch_with_0_whatever_the_instance_answers(self):
        with Session("second-launch-taken") as s:
            self.answering_instance(s, "3")
            code, _, stderr = self.second_launch(s)
            self.assertEqual((code, stderr), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
