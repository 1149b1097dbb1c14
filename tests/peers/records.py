"""Event records shared by the peers: an append-only list that tests wait on."""

import threading
import time


class WaitTimeout(AssertionError):
    pass


class Records:
    """Thread-safe, append-only list of events with waits bounded in time.

    event_type is the peer's own event class; it takes n and t as keywords and
    offers summary() for the timeout message."""

    def __init__(self, event_type, log=None):
        self._event_type = event_type
        self._events = []
        self._cv = threading.Condition()
        self._log = log

    def add(self, **kw):
        t = kw.pop("t", None) or time.monotonic()
        return self.add_event(self._event_type(n=-1, t=t, **kw))

    def add_event(self, ev):
        """Appends a finished event; events are not changed once added."""
        with self._cv:
            ev.n = len(self._events)
            self._events.append(ev)
            self._cv.notify_all()
        if self._log:
            self._log(ev)
        return ev

    def changed(self):
        with self._cv:
            self._cv.notify_all()

    def held(self):
        """A block whose added events wake no waiter before it ends (reentrant)."""
        return self._cv

    def mark(self):
        """Index to pass as since= so that a wait sees only later events."""
        with self._cv:
            return len(self._events)

    @staticmethod
    def _match(ev, where=None, **match):
        for k, v in match.items():
            have = getattr(ev, k)
            if isinstance(v, (set, tuple, list, frozenset)):
                if have not in v:
                    return False
            elif have != v:
                return False
        return where is None or bool(where(ev))

    def events(self, since=0, **match):
        with self._cv:
            return [e for e in self._events[since:] if self._match(e, **match)]

    def count(self, since=0, **match):
        return len(self.events(since, **match))

    def wait_count(self, count, timeout=5.0, since=0, **match):
        """Waits until count events match; -> those events. Each event is looked
        at once, so a long wait on a busy line stays cheap."""
        deadline = time.monotonic() + timeout
        found = []
        pos = since
        with self._cv:
            while True:
                new = self._events[pos:]
                pos += len(new)
                found += [e for e in new if self._match(e, **match)]
                if len(found) >= count:
                    return found[:count]
                left = deadline - time.monotonic()
                if left <= 0:
                    tail = "\n  ".join(e.summary() for e in self._events[since:][-25:])
                    raise WaitTimeout("waited %.1f s for %d x %s, got %d; last events:\n  %s"
                                      % (timeout, count, match, len(found), tail))
                self._cv.wait(min(left, 0.5))

    def wait(self, timeout=5.0, since=0, **match):
        """Waits for the first event that matches; -> Event."""
        return self.wait_count(1, timeout, since, **match)[0]

    def absent(self, duration, since=0, **match):
        """Asserts that no matching event comes within duration seconds."""
        try:
            ev = self.wait(duration, since, **match)
        except WaitTimeout:
            return
        raise AssertionError("unexpected event %s" % ev.summary())
