#!/usr/bin/perl
# Makes a man page in Chinese fill and break as Chinese text does. help2man keeps the line
# breaks of the program's help, which roff reads as blanks, and roff breaks lines only at
# blanks. So a line of text that ends and the next one that begins with a Chinese character
# are joined (\c), and every Chinese character gets an optional break point (\:) after it,
# except before closing punctuation. Requests, and the tag lines of .TP, stay as they are.
#   perl cjk_man.pl IN OUT
use strict;
use warnings;

my ($in, $out) = @ARGV;
die "usage: cjk_man.pl IN OUT\n" unless defined $out;
open(my $input, '<:encoding(UTF-8)', $in) or die "$in: $!\n";
open(my $output, '>:encoding(UTF-8)', $out) or die "$out: $!\n";

my $wide = qr/[\p{Han}\x{2026}\x{3000}-\x{303F}\x{FF00}-\x{FFEF}]/;
my $closing = qr/[\x{FF0C}\x{3002}\x{FF1B}\x{FF1A}\x{3001}\x{FF09}\x{FF01}\x{FF1F}\x{2026}\x{300D}]/;

my @lines = <$input>;
chomp @lines;
my $tag = 0;
for my $i (0 .. $#lines) {
    if ($lines[$i] =~ /^[.']/) {
        $tag = $lines[$i] =~ /^\.TP\b/;
        next;
    }
    if (!$tag) {
        $lines[$i] =~ s/($wide)(?=\S)(?!$closing)/$1\\:/g;
        $lines[$i] .= '\c' if $lines[$i] =~ /$wide(\\:)?$/ && $i < $#lines && $lines[$i + 1] =~ /^$wide/;
    }
    $tag = 0;
}
print $output "$_\n" for @lines;
close($output) or die "$out: $!\n";
