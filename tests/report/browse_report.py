#!/usr/bin/env python3
"""Opens a report page in headless Chromium, cut off from the network, and says what a person
would see, as one JSON object on stdout.

    browse_report.py CHROMIUM PAGE.html [--screenshot PNG --width W]

It drives the browser through the DevTools protocol over --remote-debugging-pipe (the standard
library alone) and renders the page at a desktop's width (light and dark), at a phone's width and
as printed on A4. For each it reports the page's width against the window's (sideways scrolling),
the boxes of the charts, the smallest chart text, the background colour; and once: every request
the page made, every console message, script error and security report, the tooltips of the
charts, the names shown in <bdi> elements, and the elements that could fetch or run anything.
"""
import argparse
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

LIMIT_SECONDS = 30

MEASURE = r"""(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return {width: r.width, height: r.height}; };
  const ticks = [...document.querySelectorAll('svg.chart text')].map((t) => t.getBoundingClientRect().height)
      .filter((h) => h > 0);
  return {
    page_width: document.documentElement.scrollWidth,
    window_width: document.documentElement.clientWidth,
    charts: [...document.querySelectorAll('svg.chart')].map(box),
    marks: [...document.querySelectorAll('svg.chart rect, svg.chart circle')].filter((e) => {
      const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; }).length,
    smallest_chart_text: ticks.length ? Math.min(...ticks) : 0,
    background: getComputedStyle(document.body).backgroundColor,
    name_cells_wider_than_window: [...document.querySelectorAll('td.name')].filter((e) =>
      e.getBoundingClientRect().width > document.documentElement.clientWidth).length,
  };
})()"""

CONTENT = r"""(() => ({
  title: document.title,
  lang: document.documentElement.lang,
  tooltips: [...document.querySelectorAll('svg.chart rect > title, svg.chart circle > title')].map((t) => t.textContent),
  names: [...document.querySelectorAll('bdi')].map((b) => b.textContent),
  name_titles: [...document.querySelectorAll('bdi[title]')].map((b) => b.title),
  active_elements: document.querySelectorAll('script, img, iframe, object, embed, link, form, base').length,
  tables: [...document.querySelectorAll('h3')].map((h) => h.textContent),
}))()"""


class Browser:
    def __init__(self, chromium, profile):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Chromium reads commands on its descriptor 3 and answers on 4.
        child_in = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
        child_out = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def descriptors():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             # Nothing leaves the machine: every name resolves to nothing and every proxied request
             # goes to a closed port.
             "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
             "--hide-scrollbars", "--font-render-hinting=none", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=descriptors, pass_fds=(3, 4, child_in, child_out))
        os.close(child_in)
        os.close(child_out)
        self.to_browser = to_browser_w
        self.from_browser = from_browser_r
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.deadline = time.monotonic() + LIMIT_SECONDS

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def message(self):
        while b"\0" not in self.buffer:
            if time.monotonic() > self.deadline:
                raise TimeoutError("the browser did not answer within %d s" % LIMIT_SECONDS)
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(line)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.to_browser, json.dumps(command).encode() + b"\0")
        while True:
            message = self.message()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method):
        for event in self.events:
            if event.get("method") == method:
                self.events.remove(event)
                return event
        while True:
            message = self.message()
            if message.get("method") == method:
                return message
            self.events.append(message)

    def evaluate(self, session, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session)
        if "exceptionDetails" in result:
            raise RuntimeError("evaluation failed: %s" % result["exceptionDetails"])
        return result["result"]["value"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("chromium")
    parser.add_argument("page")
    parser.add_argument("--screenshot")
    parser.add_argument("--width", type=int, default=1000)
    arguments = parser.parse_args()
    url = "file://" + os.path.abspath(arguments.page)

    profile = tempfile.mkdtemp(prefix="korvel-ranvik-browser.")
    browser = Browser(arguments.chromium, profile)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Network", "Runtime", "Log", "Page"):
            browser.send(domain + ".enable", session=session)

        def view(width, height, media="screen", scheme="light"):
            browser.send("Emulation.setDeviceMetricsOverride",
                         {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600},
                         session)
            browser.send("Emulation.setEmulatedMedia",
                         {"media": media, "features": [{"name": "prefers-color-scheme", "value": scheme}]}, session)
            return browser.evaluate(session, MEASURE)

        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": arguments.width, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session)
        browser.send("Page.navigate", {"url": url}, session)
        browser.wait_for("Page.loadEventFired")
        result = {"content": browser.evaluate(session, CONTENT)}
        if arguments.screenshot:
            shot = browser.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True}, session)
            import base64
            with open(arguments.screenshot, "wb") as out:
                out.write(base64.b64decode(shot["data"]))
        result["views"] = {
            "desktop": view(1024, 900),
            "dark": view(1024, 900, scheme="dark"),
            "phone": view(360, 740),
            # A4 at 96 dots an inch, less the page's 14 mm margins.
            "print": view(688, 1016, media="print"),
        }
        # Everything the browser said while it loaded and laid out the page.
        requests = []
        messages = []
        for event in browser.events:
            method = event.get("method")
            params = event.get("params", {})
            if method == "Network.requestWillBeSent":
                if params["request"]["url"] != url:
                    requests.append(params["request"]["url"])
            elif method == "Runtime.exceptionThrown":
                messages.append("exception: " + json.dumps(params["exceptionDetails"]))
            elif method == "Runtime.consoleAPICalled":
                messages.append("console %s: %s" % (params["type"], json.dumps(params["args"])))
            elif method == "Log.entryAdded":
                entry = params["entry"]
                messages.append("%s %s: %s" % (entry["source"], entry["level"], entry["text"]))
        result["requests"] = requests
        result["messages"] = messages
        json.dump(result, sys.stdout, ensure_ascii=False)
        sys.stdout.write("\n")
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
