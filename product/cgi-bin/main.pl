# Kavrel's main script: every request comes here. It shows the installed settings with a
# form, echoes what a form posts, and hands /admin to the administration page.
use strict;
use warnings;
use Digest::SHA ();

our $kavrel_config;    # named by the installer's header above
our ($your_name, $company_name, $phone_number, $contact_email, $admin_email, $kavrelRoot, $imageURL,
     $sm_loc, $admin_notification_sender, $admin_notification_recipient, $password_file_name, $site_title,
     $max_request_bytes);

# Without its configuration the site cannot answer: the server reports the failure.
defined $kavrel_config or die "kavrel: the installation header is missing\n";
unless (do $kavrel_config) {
    die "kavrel: cannot load $kavrel_config: " . ($@ || $! || 'it did not return true') . "\n";
}

my ($folder) = __FILE__ =~ m{^(.*)/[^/]*$};
$folder = '.' unless defined $folder;

binmode STDIN;
binmode STDOUT;

sub html_escape {
    my ($text) = @_;
    $text = '' unless defined $text;
    $text =~ s/&/&amp;/g;
    $text =~ s/</&lt;/g;
    $text =~ s/>/&gt;/g;
    $text =~ s/"/&quot;/g;
    $text =~ s/'/&#39;/g;
    return $text;
}

sub url_decode {
    my ($text) = @_;
    $text =~ tr/+/ /;
    $text =~ s/%([0-9A-Fa-f]{2})/chr(hex($1))/ge;
    return $text;
}

# Name/value pairs of a query string or a urlencoded form, in their order.
sub parse_pairs {
    my ($text) = @_;
    my @pairs;
    for my $pair (split /[&;]/, defined $text ? $text : '') {
        next if $pair eq '';
        my ($name, $value) = split /=/, $pair, 2;
        push @pairs, [url_decode($name), url_decode(defined $value ? $value : '')];
    }
    return @pairs;
}

sub read_body {
    my $length = $ENV{CONTENT_LENGTH} || 0;
    die "kavrel: request body of $length bytes is larger than allowed\n" if $length > $max_request_bytes;
    my $body = '';
    while (length($body) < $length) {
        my $got = read(STDIN, $body, $length - length($body), length($body));
        die "kavrel: cannot read the request body: $!\n" unless defined $got;
        last if $got == 0;
    }
    return $body;
}

sub page {
    my ($title, $content, $status) = @_;
    print "Status: $status\r\n" if $status;
    print "Content-Type: text/html; charset=utf-8\r\n\r\n";
    print "<!DOCTYPE html>\n<html><head><title>", html_escape("$site_title: $title"), "</title></head>\n<body>\n",
          "<h1>", html_escape($title), "</h1>\n", $content, "</body></html>\n";
}

sub settings_table {
    my @settings = (
        [your_name => $your_name], [company_name => $company_name], [phone_number => $phone_number],
        [contact_email => $contact_email], [admin_email => $admin_email], [kavrelRoot => $kavrelRoot],
        [imageURL => $imageURL], [sm_loc => $sm_loc],
        [admin_notification_sender => $admin_notification_sender],
        [admin_notification_recipient => $admin_notification_recipient],
    );
    my $rows = join '', map {
        "<tr><th>\$$_->[0]</th><td id=\"setting-$_->[0]\">" . html_escape($_->[1]) . "</td></tr>\n"
    } @settings;
    return "<table>\n$rows</table>\n";
}

sub pairs_list {
    my ($prefix, @pairs) = @_;
    return "<p>none</p>\n" unless @pairs;
    return "<ul>\n" . join('', map {
        "<li id=\"$prefix-" . html_escape($_->[0]) . "\">" . html_escape($_->[1]) . "</li>\n"
    } @pairs) . "</ul>\n";
}

my $self = html_escape($ENV{SCRIPT_NAME} || '');
my $method = $ENV{REQUEST_METHOD} || 'GET';
my $path = $ENV{PATH_INFO} || '';

if ($path eq '/admin') {
    my $admin_page = do "$folder/admin.pl";
    die "kavrel: cannot load $folder/admin.pl: " . ($@ || $!) . "\n" unless ref $admin_page eq 'CODE';
    my ($title, $content, $status) = $admin_page->($method eq 'POST' ? read_body() : undef);
    page($title, $content, $status);
} elsif ($path eq '/checksum' && $method eq 'POST') {
    # The SHA-256 of the posted body, so that a client can tell that every byte arrived.
    my $body = read_body();
    print "Content-Type: text/plain\r\n\r\n", Digest::SHA::sha256_hex($body), " ", length($body), "\n";
} elsif ($path ne '' && $path ne '/') {
    page('Not found', '<p>No such page.</p>', '404 Not Found');
} elsif ($method eq 'POST' && ($ENV{CONTENT_TYPE} || '') =~ m{^application/x-www-form-urlencoded}i) {
    my @fields = parse_pairs(read_body());
    page('Your form', "<p>The form sent:</p>\n" . pairs_list('form', @fields) . "<p><a href=\"$self\">Back</a></p>\n");
} elsif ($method eq 'POST') {
    # Anything else that is posted comes back exactly as it was sent.
    my $body = read_body();
    print "Content-Type: application/octet-stream\r\nContent-Length: ", length($body), "\r\n\r\n", $body;
} else {
    page("Welcome to $company_name",
         "<h2>Installed settings</h2>\n" . settings_table() .
         "<h2>Query</h2>\n" . pairs_list('query', parse_pairs($ENV{QUERY_STRING})) .
         "<h2>Write to us</h2>\n<form method=\"post\" action=\"$self\">\n" .
         "<p><label>Name <input name=\"name\"></label></p>\n" .
         "<p><label>Message <textarea name=\"message\"></textarea></label></p>\n" .
         "<p><button type=\"submit\">Send</button></p>\n</form>\n" .
         "<p><a href=\"$self/admin\">Administration</a></p>\n");
}
