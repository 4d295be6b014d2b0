# The administration page: asks for the webmaster password and checks it against the
# password file that the installation stored in the Kavrel root. Returns the page's handler.
use strict;
use warnings;

our ($kavrelRoot, $password_file_name);

return sub {
    my ($body) = @_;
    my $self = main::html_escape(($ENV{SCRIPT_NAME} || '') . '/admin');
    my $form = "<form method=\"post\" action=\"$self\">\n" .
               "<p><label>Webmaster password <input type=\"password\" name=\"password\"></label></p>\n" .
               "<p><button type=\"submit\">Log in</button></p>\n</form>\n";
    return ('Administration', $form) unless defined $body;

    my %fields = map { $_->[0] => $_->[1] } main::parse_pairs($body);
    my $file = "$kavrelRoot/$password_file_name";
    open my $in, '<:raw', $file or die "kavrel: cannot read the password file $file: $!\n";
    my $stored = do { local $/; <$in> };
    close $in;
    my $given = defined $fields{password} ? $fields{password} : '';

    # Compares every byte, so that the time taken does not tell how much of a guess was right.
    my $differs = length($given) ^ length($stored);
    my $longest = length($given) > length($stored) ? length($given) : length($stored);
    for my $i (0 .. $longest - 1) {
        $differs |= ord(substr($given . "\0" x $longest, $i, 1)) ^ ord(substr($stored . "\0" x $longest, $i, 1));
    }
    return ('Administration', "<p id=\"admin-result\">Password accepted: welcome, webmaster.</p>\n") unless $differs;
    return ('Administration', "<p id=\"admin-result\">Wrong password.</p>\n$form", '403 Forbidden');
};
