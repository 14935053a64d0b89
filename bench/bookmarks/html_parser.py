"""The yardstick of the bookmark import: Python's html.parser building the same tree of
folders and links from a bookmark HTML file. Prints the median time in ms and the number of
links."""
import sys
import time
from html.parser import HTMLParser


class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = [{"title": "", "children": []}]
        self.pending = None
        self.text = None
        self.link = None
        self.links = 0

    def handle_starttag(self, tag, attrs):
        if tag == "h3":
            self.text = []
        elif tag == "dl":
            if self.pending is not None:
                self.stack.append({"title": self.pending, "children": []})
                self.pending = None
        elif tag == "a":
            self.link = dict(attrs)
            self.text = []

    def handle_endtag(self, tag):
        if tag == "h3":
            self.pending = "".join(self.text).strip()
            self.text = None
        elif tag == "a" and self.link is not None:
            added = int(self.link.get("add_date", "0") or 0) * 1000
            self.stack[-1]["children"].append({"title": "".join(self.text).strip(), "url": self.link.get("href"), "added": added})
            self.links += 1
            self.link = None
            self.text = None
        elif tag == "dl" and len(self.stack) > 1:
            done = self.stack.pop()
            self.stack[-1]["children"].append(done)

    def handle_data(self, data):
        if self.text is not None:
            self.text.append(data)


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    times = []
    links = 0
    for r in range(runs + 1):
        t0 = time.perf_counter()
        with open(path, encoding="utf-8") as f:
            text = f.read()
        reader = Reader()
        reader.feed(text)
        reader.close()
        t1 = time.perf_counter()
        if r:
            times.append((t1 - t0) * 1000)
        links = reader.links
    times.sort()
    print(f"{times[len(times) // 2]:.3f} {links}")


main()
