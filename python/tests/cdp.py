"""Headless Chromium driven over the DevTools protocol (its websocket, with tornado's client):
load a page, read its text as the page's own script changes it, take screenshots. No page is
reloaded by the driver: each navigation is counted (Page.frameNavigated)."""
import asyncio
import base64
import itertools
import json
import os
import shutil
import subprocess
import time
import urllib.request

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def chromium_path():
    return shutil.which("chromium")


class Chromium:
    def __init__(self, folder, width=1400, height=1000):
        self.folder = str(folder)
        profile = os.path.join(self.folder, "profile")
        os.makedirs(profile, exist_ok=True)
        self.log = open(os.path.join(self.folder, "chromium.log"), "wb")
        active = os.path.join(profile, "DevToolsActivePort")
        if os.path.exists(active):  # a profile used before: its port is no longer ours
            os.unlink(active)
        self.proc = subprocess.Popen(
            [chromium_path()] + FLAGS + ["--remote-debugging-port=0",
                                         "--remote-debugging-address=127.0.0.1",
                                         "--user-data-dir=" + profile,
                                         "--window-size=%d,%d" % (width, height), "about:blank"],
            stdout=subprocess.DEVNULL, stderr=self.log)
        self.ws = None
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(active) or not open(active).read().strip():
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("chromium did not start its DevTools endpoint")
                time.sleep(0.05)
            port = int(open(active).read().split()[0])
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=30) as r:
                pages = [t for t in json.load(r) if t["type"] == "page"]
            self.loop = asyncio.new_event_loop()
            self.ids = itertools.count(1)
            self.events = []
            self.ws = self._run(self._connect(pages[0]["webSocketDebuggerUrl"]))
            self.call("Page.enable")
            self.call("Runtime.enable")
        except BaseException:
            self.close()  # a browser that did not come up is not left running
            raise

    async def _connect(self, url):
        from tornado.websocket import websocket_connect
        return await websocket_connect(url, max_message_size=256 << 20)

    def _run(self, coro, timeout=60):
        return self.loop.run_until_complete(asyncio.wait_for(coro, timeout))

    async def _call(self, method, params):
        n = next(self.ids)
        await self.ws.write_message(json.dumps({"id": n, "method": method, "params": params}))
        while True:
            text = await self.ws.read_message()
            if text is None:
                raise RuntimeError("chromium closed the DevTools connection")
            msg = json.loads(text)
            if msg.get("id") == n:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})
            if "method" in msg:
                self.events.append(msg)

    def call(self, method, timeout=60, **params):
        return self._run(self._call(method, params), timeout)

    def navigate(self, url):
        self.call("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete'")

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"]))
        return r["result"].get("value")

    def wait_for(self, expression, timeout=30, interval=0.1):
        """Waits until the expression is true in the page; returns the seconds it took."""
        start = time.monotonic()
        while True:
            if self.evaluate(expression):
                return time.monotonic() - start
            if time.monotonic() - start > timeout:
                raise TimeoutError("%s was not true within %g s" % (expression, timeout))
            time.sleep(interval)

    def navigations(self):
        """Navigations of the main frame so far (a reload is one more)."""
        self.call("Runtime.evaluate", expression="1")  # collects pending events
        return sum(1 for e in self.events if e["method"] == "Page.frameNavigated"
                   and "parentId" not in e["params"]["frame"])

    def screenshot(self, path, width=1400, height=None):
        if height is None:
            height = int(self.evaluate("document.documentElement.scrollHeight"))
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=False)
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        self.call("Emulation.clearDeviceMetricsOverride")

    def close(self):
        try:
            if getattr(self, "ws", None) is not None:
                try:
                    self.call("Browser.close", timeout=10)
                except Exception:
                    pass
                self.ws.close()
                pending = asyncio.all_tasks(self.loop)
                for task in pending:
                    task.cancel()
                self.loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
        finally:
            if getattr(self, "ws", None) is None:
                self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            if getattr(self, "loop", None) is not None:
                self.loop.close()
            self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
