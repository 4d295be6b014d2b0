# Real applications for the FastCGI mode, each behind its own path: what they answer through
# kavrelrun in CGI mode is what they must answer through the FastCGI mode.
use strict;
use warnings;

binmode STDIN;
binmode STDOUT;
my $app = $ENV{PATH_INFO} || '/';
my %query = map { my ($k, $v) = split /=/, $_, 2; ($k, defined $v ? $v : '') } split /&/, ($ENV{QUERY_STRING} || '');

sub body {
    my $body = '';
    my $length = $ENV{CONTENT_LENGTH} || 0;
    while (length($body) < $length) {
        read(STDIN, $body, $length - length($body), length($body)) or last;
    }
    return $body;
}

if ($app eq '/cgi-form') {
    require CGI;
    my $q = CGI->new;
    print $q->header(-type => 'text/html', -charset => 'utf-8'), $q->start_html(-title => 'Form'),
          $q->p('name: ' . $q->escapeHTML(scalar $q->param('name'))),
          $q->p('colours: ' . join(',', map { $q->escapeHTML($_) } $q->multi_param('colour'))), $q->end_html;
} elsif ($app eq '/cgi-upload') {
    require CGI;
    require Digest::SHA;
    my $q = CGI->new;
    my $fh = $q->upload('file');
    my $data = $fh ? do { local $/; <$fh> } : '';
    print $q->header('text/plain'), 'file ', scalar $q->param('file'), ' ', length($data), ' bytes, sha256 ',
          Digest::SHA::sha256_hex($data), ', note ', scalar $q->param('note'), "\n";
} elsif ($app eq '/echo') {
    my $body = body();
    print "Content-Type: application/octet-stream\r\nContent-Length: ", length($body), "\r\n\r\n", $body;
} elsif ($app eq '/die') {
    die "kavrel-test: died before any output\n";
} elsif ($app eq '/die-mid-page') {
    $| = 1;
    print "Content-Type: text/plain\r\n\r\nfirst half\n";
    die "kavrel-test: died mid-page\n";
} elsif ($app eq '/exit-mid-page') {
    print "Content-Type: text/plain\r\n\r\nbefore the exit\n";
    exit 0;
    print "after the exit\n";
} elsif ($app eq '/set-global') {
    require Data::Dumper;
    our $kept = 'from an earlier request';
    $Data::Dumper::Indent = 0;
    $ENV{KAVREL_TEST_LEFT} = 'from an earlier request';
    print "Content-Type: text/plain\r\n\r\nset\n";
} elsif ($app eq '/read-global') {
    require Data::Dumper;
    our $kept;
    print "Content-Type: text/plain\r\n\r\n",
          'global: ', defined $kept ? $kept : 'unset', "\n",
          'Data::Dumper::Indent: ', $Data::Dumper::Indent, "\n",
          'environment: ', defined $ENV{KAVREL_TEST_LEFT} ? $ENV{KAVREL_TEST_LEFT} : 'unset', "\n",
          'header: ', defined $ENV{HTTP_X_KAVREL_TEST} ? $ENV{HTTP_X_KAVREL_TEST} : 'unset', "\n";
} elsif ($app eq '/sleep') {
    $| = 1;
    print "Content-Type: text/plain\r\n\r\nsleeping\n";
    sleep 600;
    print "woke up\n";
} elsif ($app eq '/wait-to-be-killed') {
    # Tells the test its process id through a file renamed into place, then waits.
    my $mark = "$query{mark}";
    open my $out, '>', "$mark.part" or die "kavrel-test: $mark.part: $!\n";
    print $out "$$\n";
    close $out;
    rename "$mark.part", $mark or die "kavrel-test: $mark: $!\n";
    $| = 1;
    print "Content-Type: text/plain\r\n\r\nwaiting\n";
    sleep 600;
} elsif ($app eq '/memory') {
    my $big = 'x' x (64 * 1024 * 1024);
    print "Content-Type: text/plain\r\n\r\nheld ", length($big), " bytes\n";
} else {
    print "Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno such application: $app\n";
}
