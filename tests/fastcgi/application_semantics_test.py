"""Real Perl applications answer through kavrelrun's FastCGI mode exactly as through kavrelrun
run as a CGI program: for each request the same standard output, the same standard error and
an END_REQUEST application status equal to the CGI run's exit status. Both runs use one
installation folder (kavrelrun's link and KavrelB.pl, the one line the product writes), the
same environment and body, and start kavrelrun with the same signal dispositions and mask.
Debian's gitweb, usemod-wiki and AWStats, CGI.pm's examples, and a probe of the test's own that
shows what a request's process is: its signals, $^T, %INC, main::, the bootstrap's name, the
frames above it, and CGI::Carp's fatalsToBrowser, which looks at $^S."""

import contextlib
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import server_process
from support import fastcgi_client as client
from support.command_line import ARGS, main


SEARCH_PATH = "/usr/local/bin:/usr/bin:/bin"
# Perl orders a hash by a seed it draws at start, so that two runs of one program list equal
# counts (AWStats' tables) in different orders; both modes get the same fixed seed, the FastCGI
# server in its own environment (its warm interpreters hash with it) and the request in its.
FIXED_HASH_ORDER = {"PERL_HASH_SEED": "0", "PERL_PERTURB_KEYS": "0"}
# Generous: the first request of a slot on a busy machine compiles a large script.
RUN_SECONDS = 120
TIME_LIMIT = 90
EXAMPLES = "/usr/share/doc/libcgi-pm-perl/examples"


def request_user():
    """Whom the requests run as when the test runs as root: the FastCGI mode runs none as root
    (it drops to --user), so CGI mode is started as that user too, as a web server starts it."""
    if os.geteuid() != 0:
        return None
    for name in ("www-data", "nobody"):
        with contextlib.suppress(KeyError):
            return pwd.getpwnam(name)
    raise RuntimeError("no www-data or nobody user to run the requests as")


def started_as():
    """kavrelrun's signals in both modes, so that "as kavrelrun was started" differs from a
    fresh process's: SIGFPE and SIGUSR2 ignored, SIGPIPE default, SIGUSR1 blocked."""
    signal.signal(signal.SIGFPE, signal.SIG_IGN)
    signal.signal(signal.SIGUSR2, signal.SIG_IGN)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})


def cgi_started_as():
    started_as()
    user = request_user()
    if user:
        os.initgroups(user.pw_name, user.pw_gid)
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)


def hand_to_request_user(path):
    """What an application writes (or git insists on owning) belongs to the requests' user."""
    user = request_user()
    if not user:
        return
    for folder, _, files in os.walk(path):
        os.chown(folder, user.pw_uid, user.pw_gid)
        for name in files:
            os.chown(os.path.join(folder, name), user.pw_uid, user.pw_gid, follow_symlinks=False)


def installed(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True, check=False)
    return done.returncode == 0 and "install ok installed" in done.stdout


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


class Request:
    """expect: what CGI mode's answer holds when the application really ran (an installation
    that fails alike in both modes proves nothing)."""

    def __init__(self, name, expect, query="", path_info="", body=None, content_type=None, cookie=None,
                 own_second=False, script=None):
        self.name, self.expect, self.query, self.path_info = name, expect, query, path_info
        self.body, self.content_type, self.cookie = body, content_type, cookie
        self.own_second = own_second  # sent in a second of its own (see run_fastcgi)
        self.script = script  # the application's new text, written over it (in place) before the request

    def environment(self, url, extra):
        env = {
            "GATEWAY_INTERFACE": "CGI/1.1", "SERVER_SOFTWARE": "kavrel-test/1", "SERVER_NAME": "localhost",
            "SERVER_PORT": "80", "SERVER_PROTOCOL": "HTTP/1.1", "SERVER_ADDR": "127.0.0.1",
            "REMOTE_ADDR": "127.0.0.1", "REMOTE_PORT": "40000", "HTTP_HOST": "localhost",
            "REQUEST_METHOD": "POST" if self.body is not None else "GET",
            "SCRIPT_NAME": url, "PATH_INFO": self.path_info, "QUERY_STRING": self.query,
            "REQUEST_URI": url + self.path_info + ("?" + self.query if self.query else ""),
            "PATH": SEARCH_PATH, **FIXED_HASH_ORDER, **extra,
        }
        if self.body is not None:
            env["CONTENT_LENGTH"] = str(len(self.body))
            env["CONTENT_TYPE"] = self.content_type or "application/x-www-form-urlencoded"
        if self.cookie:
            env["HTTP_COOKIE"] = self.cookie
        return env


# What differs from one run to the next whatever the mode: the clock as each application writes it.
CLOCK_REALTIME_COARSE = getattr(time, "CLOCK_REALTIME_COARSE", 5)  # Linux's number; Python 3.11 does not name it


def perl_seconds():
    # The second as perl's time() reads it. time(2) reads the clock as it stood at the kernel's
    # last tick, a few milliseconds behind time.time() just after a second begins, so a request
    # sent then would seem to start a second before it was sent.
    return int(time.clock_gettime(CLOCK_REALTIME_COARSE))


def carp_dates(text, _sent):
    # CGI::Carp opens each line it writes to standard error with the local time.
    return re.sub(rb"\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] ", b"[date] ", text)


def gitweb_answer(text, sent):
    return carp_dates(text, sent)


def wiki_answer(text, sent):
    # A new page's edit form carries the time it was made.
    return re.sub(rb'name="oldtime" value="\d+"', b'name="oldtime" value="(time)"', carp_dates(text, sent))


def awstats_answer(text, _sent):
    # Its headers give the time the page was made.
    return re.sub(rb"(?m)^(Last-Modified|Expires): \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\r?$", rb"\1: (date)", text)


def crash_answer(text, sent):
    return carp_dates(text, sent)


def cookie_answer(text, _sent):
    # CGI.pm dates the header, and the cookie expires an hour from now.
    text = re.sub(rb"(?m)^Date: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT", b"Date: (date)", text)
    return re.sub(rb"expires=\w{3}, \d\d-\w{3}-\d{4} \d\d:\d\d:\d\d GMT", b"expires=(date)", text)


def probe_answer(text, sent):
    # $^T must be the request's own start: at or after the moment the test sent it (whole seconds).
    def judged(match):
        start = int(match.group(1))
        if start >= sent:
            return b"$^T: at or after the request was sent"
        return f"$^T: {sent - start} s before the request was sent".encode()
    return re.sub(rb"\$\^T: (\d+)", judged, carp_dates(text, sent))


# --- The applications' installations: each writes what its folder needs besides KavrelB.pl and
# returns (the script KavrelB.pl does, environment variables the web server would set).

PRODUCT_PASSWORD = "webmaster's word"


def product_installation(folder):
    # The sample product as kavrel-install installs it; the test's KavrelB.pl is the installed one.
    import kavrel_site  # beside server_process
    site = os.path.join(folder, "site")
    done = kavrel_site.install(ARGS.bin, site, PRODUCT_PASSWORD)
    if done.returncode != 0:
        raise RuntimeError((done.stdout + done.stderr).decode())
    hand_to_request_user(site)
    with open(os.path.join(site, "www", "cgi-bin", "KavrelB.pl")) as f:
        script = re.fullmatch(r'do "([^"]+)"; die \$@ if \$@;\s*', f.read()).group(1)
    return script, {}


def gitweb_installation(folder):
    repositories = os.path.join(folder, "repositories")
    work = os.path.join(folder, "work")
    os.makedirs(repositories)
    git_env = {"PATH": SEARCH_PATH, "HOME": folder, "GIT_CONFIG_NOSYSTEM": "1",
               "GIT_AUTHOR_NAME": "Ann Tester", "GIT_AUTHOR_EMAIL": "ann@example.org",
               "GIT_COMMITTER_NAME": "Ann Tester", "GIT_COMMITTER_EMAIL": "ann@example.org"}

    def git(*arguments, date=None, cwd=work):
        env = dict(git_env)
        if date:
            env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = date
        subprocess.run(["git", *arguments], cwd=cwd, env=env, check=True, capture_output=True)

    git("init", "-q", "--bare", "-b", "master", os.path.join(repositories, "sample.git"), cwd=folder)
    git("init", "-q", "-b", "master", work, cwd=folder)
    write(os.path.join(work, "README"), "A sample repository.\n")
    git("add", "README")
    git("commit", "-q", "-m", "First commit", date="2001-02-03T04:05:06Z")
    write(os.path.join(work, "README"), "A sample repository.\nWith a second line.\n")
    git("commit", "-q", "-a", "-m", "Second commit <with> & markup", date="2001-02-04T04:05:06Z")
    git("push", "-q", os.path.join(repositories, "sample.git"), "master")
    write(os.path.join(repositories, "sample.git", "description"), "A sample repository\n")
    hand_to_request_user(repositories)
    config = os.path.join(folder, "gitweb.conf")
    write(config, f'our $projectroot = "{repositories}";\nour $site_name = "Kavrel test";\n')
    write(os.path.join(folder, "kavrel-preload.txt"), "CGI\n")
    return "/usr/share/gitweb/gitweb.cgi", {"GITWEB_CONFIG": config}


def wiki_installation(folder):
    # Debian's wiki.pl reads /etc/usemod-wiki/config; loaded as a library ($_ 'nocgi') it is
    # told to read a copy that keeps its data in this folder, then runs the request.
    data = os.path.join(folder, "data")
    os.makedirs(os.path.join(data, "page", "H"))
    shutil.copy("/usr/share/usemod-wiki/HomePage.db", os.path.join(data, "page", "H"))
    with open("/etc/usemod-wiki/config") as f:
        config = re.sub(r"(?m)^\$DataDir\s*=.*$", f'$DataDir = "{data}";', f.read(), count=1)
    write(os.path.join(folder, "config"), config)
    script = os.path.join(folder, "wiki.cgi")
    write(script, "{ local $_ = 'nocgi'; do '/usr/lib/cgi-bin/wiki.pl'; die $@ if $@; }\n"
                  f"$UseModWiki::ConfigFile = '{os.path.join(folder, 'config')}';\n"
                  "UseModWiki::DoWikiRequest();\n")
    shutil.copytree(data, os.path.join(folder, "data-as-installed"))
    write(os.path.join(folder, "kavrel-preload.txt"), "CGI\n")
    return script, {}


def wiki_before_each(folder):
    # An edit changes the wiki's files: every run starts from the wiki as installed.
    shutil.rmtree(os.path.join(folder, "data"))
    shutil.copytree(os.path.join(folder, "data-as-installed"), os.path.join(folder, "data"))
    hand_to_request_user(os.path.join(folder, "data"))


AWSTATS_LOG = """\
192.0.2.1 - - [10/Jun/2020:10:00:00 +0000] "GET /index.html HTTP/1.1" 200 512 "-" "Mozilla/5.0 (X11; Linux x86_64; rv:78.0) Gecko/20100101 Firefox/78.0"
192.0.2.2 - - [10/Jun/2020:11:30:00 +0000] "GET /about.html HTTP/1.1" 200 1024 "http://www.example.org/" "Mozilla/5.0 (X11; Linux x86_64; rv:78.0) Gecko/20100101 Firefox/78.0"
192.0.2.1 - - [11/Jun/2020:09:15:00 +0000] "GET /missing.html HTTP/1.1" 404 128 "-" "curl/7.68.0"
192.0.2.3 - - [12/Jun/2020:20:45:00 +0000] "POST /form HTTP/1.1" 200 64 "http://www.example.org/about.html" "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/83.0 Safari/537.36"
"""


def awstats_installation(folder):
    # AWStats names its configuration and data files after $0 (KavrelB.pl: "KavrelB") and looks
    # for the configuration in $0's folder first; the statistics are built once from the
    # command line through the same bootstrap, so that the pages only read them.
    data = os.path.join(folder, "data")
    os.makedirs(data)
    log = os.path.join(folder, "access.log")
    write(log, AWSTATS_LOG)
    write(os.path.join(folder, "KavrelB.test.conf"),
          'Include "/etc/awstats/awstats.conf"\n'
          f'LogFile="{log}"\nLogFormat=1\nSiteDomain="www.example.org"\nDirData="{data}"\n'
          'DNSLookup=0\nUseFramesWhenCGI=0\nLang="en"\n')
    return "/usr/lib/cgi-bin/awstats.pl", {}


def awstats_after_installation(folder):
    subprocess.run(["perl", "KavrelB.pl", "-config=test", "-update"], cwd=folder,
                   env={"PATH": SEARCH_PATH, **FIXED_HASH_ORDER}, check=True, capture_output=True, timeout=RUN_SECONDS)


def crash_installation(_folder):
    return os.path.join(EXAMPLES, "crash.cgi"), {}


def cookie_installation(folder):
    write(os.path.join(folder, "kavrel-preload.txt"), "CGI\nTemplate\n")
    return os.path.join(EXAMPLES, "cookie.cgi"), {}


PROBE = r"""# What a request's process is, one aspect per path.
use strict;
use warnings;

# What the process was given, before this file loads anything.
my %signals = map { $_ => $SIG{$_} } keys %SIG, '__WARN__', '__DIE__';
open my $status, '<', '/proc/self/status' or die "probe: /proc/self/status: $!\n";
my @signal_masks = grep { /^Sig(?:Blk|Ign|Cgt):/ } <$status>;
close $status;
# What the installation's preload list names, loaded in CGI mode here: CGI::Carp sets
# $SIG{__WARN__} as it loads, which a request of the FastCGI mode must not find set.
require Data::Dumper;
require CGI::Carp;

sub shown {
    my ($text) = @_;
    $text =~ s/([^\x21-\x7e])/sprintf '\\x%02x', ord $1/ge;
    return $text;
}

my $aspect = $ENV{PATH_INFO} || '';
print "Content-Type: text/plain\r\n\r\n";
if ($aspect eq '/signals') {
    for my $name (sort keys %signals) {
        my $value = $signals{$name};
        print "\$SIG{$name}: ", !defined $value ? 'undef' : ref $value ? 'a handler' : $value, "\n";
    }
    print @signal_masks;
} elsif ($aspect eq '/start-time') {
    print "\$^T: $^T\n";
} elsif ($aspect eq '/modules') {
    print "\$INC{$_}\n" for sort keys %INC;
} elsif ($aspect eq '/main-stash') {
    print shown($_), "\n" for sort keys %main::;
} elsif ($aspect eq '/names') {
    # Frame 0 is KavrelB.pl's do of this file: its file name is the bootstrap's __FILE__. No
    # frame may lie above it: KavrelB.pl is the main program.
    print "\$0: $0\n";
    for (my $level = 0; my @frame = caller $level; ++$level) {
        print "caller $level: ", join(' ', map { defined ? $_ : 'undef' } @frame[0 .. 3]), "\n";
    }
} elsif ($aspect eq '/dies') {
    # The die leaves this file inside KavrelB.pl's do ($^S 1) and KavrelB.pl's die then ends the
    # program ($^S 0): only there does fatalsToBrowser write its page.
    CGI::Carp->import('fatalsToBrowser');
    my $carp = $SIG{__DIE__};
    $SIG{__DIE__} = sub { print "dying with \$^S ", defined $^S ? $^S : 'undef', "\n"; $carp->(@_) };
    die "probe: the request dies\n";
}
"""


def probe_installation(folder):
    script = os.path.join(folder, "probe.cgi")
    write(script, PROBE)
    write(os.path.join(folder, "kavrel-preload.txt"), "Data::Dumper\nCGI::Carp\n")
    return script, {}


def unpreloaded_probe_installation(folder):
    # CGI::Carp defines CORE::GLOBAL::die as it loads, so a script compiled after it preloaded
    # has its dies go through CGI::Carp where the probe's own dies do not: the top-level die is
    # compared without a preload list.
    script = os.path.join(folder, "probe.cgi")
    write(script, PROBE)
    return script, {}


def server_end_line(status):
    """What the FastCGI mode adds to a request's standard error for an exit status other than 0
    (the line a server's log gets; CGI mode has no such line, the web server logs the status)."""
    return f"kavrelrun: KavrelB.pl exited with status {status}\n".encode() if status else b""


def shown(stdout, stderr, status):
    # One text for the three, so that a failure shows every difference at once; the bytes are
    # decoded so that the text differs wherever they do.
    return (f"exit status {status}\n--- standard output\n{stdout.decode('utf-8', 'surrogateescape')}\n"
            f"--- standard error\n{stderr.decode('utf-8', 'surrogateescape')}")


class SameAsCgiMode:
    """One application in its installation folder, a FastCGI server on it for the class's tests,
    and each of its requests run in both modes and compared. Subclasses give: packages, url,
    installation (folder -> (script, environment)), requests, answer (the normaliser), and
    optionally after_installation and before_each (folder -> None); compile_ahead serves with
    --compile-ahead, pool is the server's --pool."""

    packages = ()
    after_installation = None
    before_each = None
    compile_ahead = False
    pool = 2

    @classmethod
    def setUpClass(cls):
        missing = [p for p in cls.packages if not installed(p)]
        if missing:
            raise unittest.SkipTest(f"Debian package {', '.join(missing)} is not installed")
        cls.stack = contextlib.ExitStack()
        try:
            cls.folder = tempfile.mkdtemp(prefix="kavrel-semantics-")
            cls.stack.callback(shutil.rmtree, cls.folder, True)
            os.chmod(cls.folder, 0o755)
            cls.kavrelrun = os.path.join(cls.folder, "kavrelrun")
            # A copy where the product has a link: the requests' user may not reach the build
            # tree (a clone in a folder closed to others).
            shutil.copy2(os.path.join(ARGS.bin, "kavrelrun"), cls.kavrelrun)
            script, cls.extra_env = cls.installation(cls.folder)
            cls.script = script
            with open(os.path.join(cls.folder, "KavrelB.pl"), "w") as f:
                f.write(f'do "{script}"; die $@ if $@;')  # the product's bootstrap, byte for byte
            if cls.after_installation:
                cls.after_installation(cls.folder)
            cls.socket = os.path.join(cls.folder, "kavrelrun.sock")
            log_path = os.path.join(cls.folder, "kavrelrun.log")
            with open(log_path, "ab") as log:
                server = server_process.start(
                    [cls.kavrelrun, "--fastcgi", "--listen", f"unix:{cls.socket}", "--pool", str(cls.pool),
                     "--directory", cls.folder, "--time-limit", str(TIME_LIMIT),
                     *(["--compile-ahead"] if cls.compile_ahead else []),
                     *(["--user", request_user().pw_name] if request_user() else [])],
                    cwd=cls.folder, env={"PATH": SEARCH_PATH, **FIXED_HASH_ORDER}, stderr=log,
                    preexec_fn=started_as)
            cls.stack.callback(server_process.stop, server)
            if not server_process.wait_for(server, cls.socket):
                raise server_process.failure(f"kavrelrun --fastcgi on {cls.socket}", log_path)
            cls.last_activity = perl_seconds()
        except BaseException:
            cls.stack.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def run_cgi(self, request):
        if self.before_each:
            self.before_each(self.folder)
        sent = perl_seconds()
        done = subprocess.run([self.kavrelrun], cwd=self.folder, env=request.environment(self.url, self.extra_env),
                              input=request.body or b"", capture_output=True, preexec_fn=cgi_started_as,
                              timeout=RUN_SECONDS, check=False)
        return sent, done

    def run_fastcgi(self, request):
        if self.before_each:
            self.before_each(self.folder)
        if request.own_second:
            # A time the warm interpreter took when it started must be told from this request's:
            # the request goes in a second later than the server's start and the last request
            # (a wait of a second at most).
            while perl_seconds() <= type(self).last_activity:
                time.sleep(0.05)
        sent = perl_seconds()
        answer = client.request(self.socket, request.environment(self.url, self.extra_env), request.body or b"",
                                timeout=RUN_SECONDS)
        type(self).last_activity = perl_seconds()
        return sent, answer

    def test_each_request_answers_as_in_cgi_mode(self):
        self.maxDiff = None
        answer = type(self).answer
        for request in self.requests:
            with self.subTest(request.name):
                if request.script is not None:
                    write(self.script, request.script)
                sent, cgi = self.run_cgi(request)
                self.assertGreaterEqual(cgi.returncode, 0, "kavrelrun in CGI mode was ended by a signal")
                self.assertIn(request.expect, cgi.stdout, f"CGI mode did not run the application: {cgi.stderr!r}")
                fastcgi_sent, fastcgi = self.run_fastcgi(request)
                self.assertEqual(fastcgi.protocol_status, 0, "no END_REQUEST with REQUEST_COMPLETE")
                self.assertEqual(
                    shown(answer(fastcgi.stdout, fastcgi_sent), answer(fastcgi.stderr, fastcgi_sent),
                          fastcgi.app_status),
                    shown(answer(cgi.stdout, sent), answer(cgi.stderr + server_end_line(cgi.returncode), sent),
                          cgi.returncode))
        if self.compile_ahead:
            # Served as without the option, every answer would match too.
            with open(os.path.join(self.folder, "kavrelrun.log"), "rb") as log:
                self.assertNotIn(b"compile-ahead:", log.read(), "the script was compiled for each request")


class SampleProduct(SameAsCgiMode, unittest.TestCase):
    url = "/cgi-bin/kavrel.cgi"
    installation = staticmethod(product_installation)
    answer = staticmethod(carp_dates)
    requests = [
        Request("settings and query", b'<li id="query-greeting">hello world</li>', "greeting=hello+world&n=1%262"),
        Request("posted form", b'<li id="form-name">Ann &lt;b&gt;</li>',
                body=urllib.parse.urlencode({"name": "Ann <b>", "message": "line one\nline two"}).encode()),
        Request("right password", b"Password accepted", path_info="/admin",
                body=urllib.parse.urlencode({"password": PRODUCT_PASSWORD}).encode()),
        Request("wrong password", b"Wrong password.", path_info="/admin", body=b"password=guess"),
        Request("no such page", b"No such page.", path_info="/elsewhere"),
    ]


class Gitweb(SameAsCgiMode, unittest.TestCase):
    packages = ("gitweb", "git")
    url = "/git/kavrel.cgi"
    installation = staticmethod(gitweb_installation)
    answer = staticmethod(gitweb_answer)
    requests = [
        Request("project list", b"A sample repository"),
        Request("summary", b"Second commit &lt;with&gt; &amp; markup", "p=sample.git;a=summary"),
        Request("commit with its diff", b"+With&nbsp;a&nbsp;second&nbsp;line.", "p=sample.git;a=commitdiff;h=master"),
        Request("missing project", b"404 - No such project", "p=missing.git;a=summary"),
    ]


class UsemodWiki(SameAsCgiMode, unittest.TestCase):
    packages = ("usemod-wiki",)
    url = "/wiki/kavrel.cgi"
    installation = staticmethod(wiki_installation)
    before_each = staticmethod(wiki_before_each)
    answer = staticmethod(wiki_answer)
    requests = [
        Request("home page", b"Welcome to your new wiki"),
        Request("page index", b"Index of all pages", "action=index"),
        Request("search", b"Search for: Debian", "search=Debian"),
        Request("edit form of a new page", b"Editing SandBox", "action=edit&id=SandBox"),
        Request("saved edit", b"Location: http://localhost/wiki/kavrel.cgi?SandBox", body=urllib.parse.urlencode(
            {"title": "SandBox", "text": "Some ''text'' & a WikiLink.", "summary": "a test", "oldtime": "1000000000",
             "oldconflict": "0", "Save": "Save"}).encode()),
    ]


class Awstats(SameAsCgiMode, unittest.TestCase):
    packages = ("awstats",)
    url = "/stats/kavrel.cgi"
    installation = staticmethod(awstats_installation)
    after_installation = staticmethod(awstats_after_installation)
    answer = staticmethod(awstats_answer)
    requests = [
        Request("month's report", b"Statistics for www.example.org (2020-06)", "config=test&month=06&year=2020"),
        Request("pages in detail", b"/about.html", "config=test&month=06&year=2020&output=urldetail"),
        Request("unknown configuration", b"Couldn't open config file", "config=nothing"),
    ]


class CgiPmCrash(SameAsCgiMode, unittest.TestCase):
    packages = ("libcgi-pm-perl",)
    url = "/examples/kavrel.cgi"
    installation = staticmethod(crash_installation)
    answer = staticmethod(crash_answer)
    requests = [Request("compile error under fatalsToBrowser", b"<h1>Software error:</h1>")]


class CgiPmCookie(SameAsCgiMode, unittest.TestCase):
    packages = ("libcgi-pm-perl", "libtemplate-perl")
    url = "/examples/kavrel.cgi"
    installation = staticmethod(cookie_installation)
    answer = staticmethod(cookie_answer)
    requests = [
        Request("empty zoo", b"The zoo is empty."),
        Request("animals added to the cookie's", b"<li>2 emu</li>", body=b"new_animals=yak&new_animals=gnu&action=Add",
                cookie="animals=lion&1&emu&2"),
    ]


class Probe(SameAsCgiMode, unittest.TestCase):
    packages = ("libcgi-pm-perl",)
    url = "/probe/kavrel.cgi"
    installation = staticmethod(probe_installation)
    answer = staticmethod(probe_answer)
    requests = [Request(aspect, expect, path_info="/" + aspect, own_second=aspect == "start-time")
                for aspect, expect in (("signals", b"$SIG{FPE}: IGNORE"), ("start-time", b"$^T: "),
                                       ("modules", b"$INC{CGI/Carp.pm}"), ("main-stash", b"\nmain::\n"),
                                       ("names", b"caller 0: main KavrelB.pl 1 (eval)"))]


class ProbeWithoutPreload(SameAsCgiMode, unittest.TestCase):
    packages = ("libcgi-pm-perl",)
    url = "/probe/kavrel.cgi"
    installation = staticmethod(unpreloaded_probe_installation)
    answer = staticmethod(probe_answer)
    requests = [Request(aspect, expect, path_info="/" + aspect)
                for aspect, expect in (("dies", b"dying with $^S 0"), ("main-stash", b"\nmain::\n"),
                                       ("modules", b"$INC{CGI/Carp.pm}"))]


# --- The same applications with --compile-ahead: each warm interpreter has compiled the script
# KavrelB.pl runs, and each request runs that compiled code in a process of its own.

class SampleProductCompiledAhead(SampleProduct):
    compile_ahead = True


class GitwebCompiledAhead(Gitweb):
    compile_ahead = True


class UsemodWikiCompiledAhead(UsemodWiki):
    compile_ahead = True


class AwstatsCompiledAhead(Awstats):
    compile_ahead = True


class CgiPmCrashCompiledAhead(CgiPmCrash):
    compile_ahead = True


class CgiPmCookieCompiledAhead(CgiPmCookie):
    compile_ahead = True


class ProbeCompiledAhead(Probe):
    compile_ahead = True


class ProbeWithoutPreloadCompiledAhead(ProbeWithoutPreload):
    compile_ahead = True


DATA_READER = r"""use strict;
use warnings;
print "Content-Type: text/plain\r\n\r\n";
print "version 1 at ", __FILE__, " line ", __LINE__, "\n";
print "data: $_" while <DATA>;
__DATA__
the data's first line
the data's second line
"""

# __DATA__ in a package of its own, read in part; a warning as the file compiles.
PARTIAL_DATA_READER = r"""use strict;
use warnings;
my $unused = 1; 'a constant in void context';
print "Content-Type: text/plain\r\n\r\n";
package Other;
my $first = <DATA>;
print "version 2 reads one line: $first";
print "do of the file: ", join(' ', (caller 0)[0 .. 3]), "\n";
__DATA__
only this line is read
and not this one
"""

NOT_COMPILING = r"""use strict;
BEGIN { print STDERR "a BEGIN block ran\n" }
print "Content-Type: text/plain\r\n\r\n";
my $value = ;
"""

# __END__: no DATA handle in a file that KavrelB.pl does.
ENDED = r"""print "Content-Type: text/plain\r\n\r\n";
print "DATA is ", (defined fileno DATA ? "open" : "not open"), "\n";
__END__
not code
"""


def changing_installation(folder):
    script = os.path.join(folder, "changing.cgi")
    write(script, DATA_READER)
    return script, {}


class ChangingScript(SameAsCgiMode, unittest.TestCase):
    """The script rewritten in place between requests: each request is served as the file is
    then; each version is asked for twice, so that the second runs where the first has warmed
    the one slot again. __DATA__ is read from its start by every request."""
    packages = ()
    url = "/changing/kavrel.cgi"
    installation = staticmethod(changing_installation)
    answer = staticmethod(carp_dates)
    compile_ahead = True
    pool = 1
    requests = [
        Request("data read", b"data: the data's second line"),
        Request("data read again", b"data: the data's second line"),
        Request("edited", b"version 2 reads one line: only this line is read", script=PARTIAL_DATA_READER),
        Request("edited, again", b"version 2 reads one line: only this line is read"),
        Request("no longer compiling", b"", script=NOT_COMPILING),
        Request("no longer compiling, again", b""),
        Request("ended by __END__", b"DATA is not open", script=ENDED),
        Request("ended by __END__, again", b"DATA is not open"),
        Request("back to the first", b"version 1 at ", script=DATA_READER),
    ]


class ChangingScriptCompiledEachTime(ChangingScript):
    compile_ahead = False


COMPILED_WHERE = r"""our $compiled_in;
BEGIN { $compiled_in = $$ }
print "Content-Type: text/plain\r\n\r\n", $compiled_in == $$ ? "compiled here\n" : "compiled ahead\n";
"""


class CompiledOnce(unittest.TestCase):
    """What tells the modes apart: with --compile-ahead a BEGIN block has run in the warm
    interpreter, before the request's process was made."""

    def serve_twice(self, folder, bootstrap, preloaded, options):
        """The page's two answers from a server started afresh, and what the server logged."""
        write(os.path.join(folder, "KavrelB.pl"), bootstrap)
        write(os.path.join(folder, "kavrel-preload.txt"), preloaded)
        socket_path = os.path.join(folder, "kavrelrun.sock")
        with contextlib.suppress(FileNotFoundError):
            os.remove(socket_path)
        log_path = os.path.join(folder, "kavrelrun.log")
        with open(log_path, "wb") as log:
            server = server_process.start(
                [os.path.join(ARGS.bin, "kavrelrun"), "--fastcgi", "--listen", f"unix:{socket_path}", "--pool", "1",
                 "--directory", folder, *options, *(["--user", request_user().pw_name] if request_user() else [])],
                cwd=folder, env={"PATH": SEARCH_PATH}, stderr=log)
        try:
            if not server_process.wait_for(server, socket_path):
                raise server_process.failure(f"kavrelrun --fastcgi on {socket_path}", log_path)
            env = Request("where", b"").environment("/where/kavrel.cgi", {})
            answers = [client.request(socket_path, env, b"", timeout=RUN_SECONDS).stdout.split(b"\r\n\r\n", 1)[-1]
                       for _ in range(2)]
        finally:
            server_process.stop(server)
        with open(log_path, "rb") as log:
            return answers, log.read()

    def test_a_begin_block_runs_before_the_request(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-compiled-once-") as folder:
            os.chmod(folder, 0o755)
            script = os.path.join(folder, "where.cgi")
            write(script, COMPILED_WHERE)
            bootstrap = f'do "{script}"; die $@ if $@;'
            for options, preloaded, expected in (
                    ([], "", b"compiled here\n"),
                    (["--compile-ahead"], "", b"compiled ahead\n"),
                    ([], "# asked for in the preload list\ncompile-ahead\n", b"compiled ahead\n")):
                with self.subTest(options=options, preloaded=preloaded):
                    answers, log = self.serve_twice(folder, bootstrap, preloaded, options)
                    self.assertEqual(answers, [expected] * 2)
                    self.assertEqual(log, b"")

    def test_a_bootstrap_of_another_form_is_compiled_for_each_request(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-compiled-once-") as folder:
            os.chmod(folder, 0o755)
            script = os.path.join(folder, "where.cgi")
            write(script, COMPILED_WHERE)
            for bootstrap in (f'require "{script}";', 'do "./where.cgi"; die $@ if $@;'):
                with self.subTest(bootstrap=bootstrap):
                    answers, log = self.serve_twice(folder, bootstrap, "", ["--compile-ahead"])
                    self.assertEqual(answers, [b"compiled here\n"] * 2)
                    self.assertIn(b"kavrelrun: compile-ahead: KavrelB.pl is not the installation's line", log)


if __name__ == "__main__":
    # The requests' user (www-data when run as root) reads what the test writes.
    main(required=("--bin",), absolute=("bin",), before=lambda: os.umask(0o022))
