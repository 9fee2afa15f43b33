cat <<EOF | grep a
rm -rf /
EOF
bash -o pipefail -c "git push"; eval `ls`